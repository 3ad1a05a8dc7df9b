/*
 * Turns one mutation into a step for the checked write frame, and runs it there. The step applies
 * the mutation to a copy of the loaded snapshot, loads and verifies the store again on the same
 * connection, and hands the outcome back through the frame. The two entry points differ in what
 * they return: the full verified state, or just the committed generation and the open executions.
 */
#include "profile/mutation/run_profile_mutation.h"

#include <memory>
#include <utility>

#include "profile/mutation/profile_row.h"
#include "profile/store/verified_profile_load.h"

namespace bw {

ProfileMutationStep profile_mutation_step(ProfileMutation mutation, StoreChecks checks) {
  // Copies of the returned step share this one const mutation.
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
    // Success alone is not enough: the flag and the result start out unset, and a mutation that
    // left either so is refused as Binding.
    if (!context.applied || !context.result) return profile_error(ProfileErrorKind::Binding);
    auto verified = load_verified_profile(frame.connection, frame.admission.binding, frame.admission.context,
                                          frame.checks);
    if (!verified) return Err{verified.error()};
    if (verified->snapshot.generation != snapshot.generation) return profile_error(ProfileErrorKind::Conflict);
    // The step assigns to the frame only from here on, so a failed check above leaves its result,
    // state and changed flag alone. The loaded state must also stay in place while the mutation
    // runs, because the row writer refers to its custody blob.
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
  // Passing a step instead of a mutation selects the other overload, so this is no recursion.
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
  // The state is local and dropped here, so its executions can be moved out.
  return CommittedMutation{state->snapshot.generation, std::move(state->executions)};
}

}  // namespace bw
