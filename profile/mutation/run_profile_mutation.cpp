#include "profile/mutation/run_profile_mutation.h"

#include <utility>

#include "profile/mutation/profile_row.h"
#include "profile/store/profile_write.h"

namespace bw {

ProfileResult<CommittedMutation> run_profile_mutation(CustomerDatabase& database,
                                                      std::uint64_t expected_generation,
                                                      ProfileMutation mutation,
                                                      const ProfileMutationWrite& write) {
  std::optional<std::vector<OpenPriceExecution>> executions;
  auto committed = run_profile_write(
      database, expected_generation,
      [&](SqliteConnection& connection, std::uint64_t) -> ProfileStatus {
        auto snapshot = write.load(connection);
        if (!snapshot) return Err{snapshot.error()};
        MutationContext context{connection,
                                *snapshot,
                                expected_generation,
                                write.binding_check,
                                write.write_profile_row ? write.write_profile_row
                                                        : ProfileRowWriter(update_profile_row),
                                write.checks,
                                std::nullopt,
                                false};
        if (auto applied = apply_profile_mutation(context, std::move(mutation)); !applied) {
          return applied;
        }
        if (!context.applied || !context.result) return profile_error(ProfileErrorKind::Binding);
        executions = std::move(context.result);
        return Ok<ProfileError>();
      },
      GenerationAdvance::InBody);
  if (!committed) return Err{committed.error()};
  return CommittedMutation{*committed, std::move(*executions)};
}

}  // namespace bw
