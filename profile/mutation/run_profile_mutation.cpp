#include "profile/mutation/run_profile_mutation.h"

#include <type_traits>
#include <utility>

#include "profile/store/profile_write.h"

namespace bw {

ProfileRowWriter generation_only_row_writer() {
  return [](SqliteConnection& db, const ProfileSnapshot& snapshot, std::uint64_t expected) {
    return advance_profile_generation(db, expected, snapshot.generation);
  };
}

bool mutation_changes_document(const ProfileMutation& mutation) {
  return std::visit(
      [](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        return std::is_same_v<T, SetPresentation> || std::is_same_v<T, StartPriceJournal> ||
               std::is_same_v<T, AppendPricePhase> || std::is_same_v<T, RecordEconomicsEvent> ||
               std::is_same_v<T, SetAutomaticUpdatesPreference> ||
               std::is_same_v<T, RecordHighWater> || std::is_same_v<T, RecordReleaseHighWater> ||
               std::is_same_v<T, RecordPolicyHighWater>;
      },
      mutation);
}

ProfileResult<CommittedMutation> run_profile_mutation(CustomerDatabase& database,
                                                      std::uint64_t expected_generation,
                                                      ProfileMutation mutation,
                                                      const ProfileMutationWrite& write) {
  // A change the row writer would not store must not be reported as made.
  if (!write.write_profile_row && mutation_changes_document(mutation)) {
    return profile_error(ProfileErrorKind::Unsupported);
  }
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
                                                        : generation_only_row_writer(),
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
