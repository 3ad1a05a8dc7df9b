#include "profile/mutation/run_profile_mutation.h"

#include <memory>
#include <utility>

#include "profile/mutation/profile_row.h"
#include "profile/store/profile_write.h"
#include "profile/store/verified_profile_load.h"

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
                                                        : ProfileRowWriter([](SqliteConnection& c, const ProfileSnapshot& s,
                                                                            std::uint64_t e) {
                                                            return update_profile_row(c, s, e);
                                                          }),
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

ProfileMutationStep profile_mutation_step(ProfileMutation mutation, StoreChecks checks) {
  auto shared = std::make_shared<const ProfileMutation>(std::move(mutation));
  return [shared, checks = std::move(checks)](ProfileWriteContext& frame) -> ProfileStatus {
    ProfileSnapshot snapshot = frame.state.snapshot;
    const std::vector<std::uint8_t>& custody_blob = frame.state.custody_blob;
    MutationContext context{
        frame.connection,
        snapshot,
        frame.expected_generation,
        // The binding lives in the custody blob, which a mutation never changes.
        [&frame](const ProfileSnapshot&) { return frame.binding_check(frame.state); },
        [&custody_blob](SqliteConnection& connection, const ProfileSnapshot& next, std::uint64_t expected) {
          return update_profile_row(connection, next, custody_blob, expected);
        },
        checks,
        std::nullopt,
        false};
    if (auto applied = apply_profile_mutation(context, *shared); !applied) return applied;
    if (!context.applied || !context.result) return profile_error(ProfileErrorKind::Binding);
    auto verified = load_verified_profile(frame.connection, frame.admission.binding, frame.admission.context,
                                          frame.checks);
    if (!verified) return Err{verified.error()};
    if (verified->snapshot.generation != snapshot.generation) return profile_error(ProfileErrorKind::Conflict);
    frame.result = std::move(context.result);
    frame.state = std::move(*verified);
    frame.changed = true;
    return Ok<ProfileError>();
  };
}

ProfileResult<ProfileState> run_checked_profile_write(CustomerDatabase& database,
                                                      const ProfileAdmission& admission,
                                                      std::uint64_t expected_generation,
                                                      std::uint8_t& admitted, EarlierSchemaGuard guard,
                                                      ProfileMutation mutation, const ProfileLoadChecks& checks) {
  return run_checked_profile_write(database, admission, expected_generation, admitted, guard,
                                   profile_mutation_step(std::move(mutation)), checks);
}

ProfileResult<CommittedMutation> run_profile_mutation(CustomerDatabase& database,
                                                      const ProfileAdmission& admission,
                                                      std::uint64_t expected_generation,
                                                      std::uint8_t& admitted, ProfileMutation mutation) {
  auto state = run_checked_profile_write(database, admission, expected_generation, admitted,
                                         EarlierSchemaGuard::Check, std::move(mutation));
  if (!state) return Err{state.error()};
  return CommittedMutation{state->snapshot.generation, std::move(state->executions)};
}

}  // namespace bw
