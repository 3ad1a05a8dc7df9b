/*
 * Turns each automation write into one ProfileMutation and commits it through the handle at the
 * generation the caller expects. Most functions build one concrete change and pass it to
 * commit_write, which wraps it as WriteAutomation for commit, the one place that calls the handle.
 * The cycle result and the automatic updates preference skip commit_write because they travel as
 * mutations of their own. No state is kept here, and a failed commit comes back to the caller as
 * its error.
 */
#include "profile/operations/automation/automation_writes.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/mutation/profile_mutation.h"

#include <utility>

namespace bw {
namespace {

StorageResult<ProfileSnapshot> commit(ProfileHandle& handle, std::uint64_t expected_generation,
                                    ProfileMutation mutation) {
  BW_TRY(auto state, handle.commit_profile_mutation(expected_generation, std::move(mutation)));
  // The snapshot is a member of a local, which a plain return would copy, so it is moved out; the
  // rest of the state is dropped here.
  return std::move(state.snapshot);
}

StorageResult<ProfileSnapshot> commit_write(ProfileHandle& handle, std::uint64_t expected_generation,
                                          AutomationWrite write) {
  return commit(handle, expected_generation, WriteAutomation{std::move(write)});
}

}  // namespace

StorageResult<ProfileSnapshot> save_automation_policy(ProfileHandle& handle, std::uint64_t expected_generation,
                                                    AutomationPolicy policy) {
  return commit_write(handle, expected_generation, SavePolicyMutation{std::move(policy)});
}

// Two separate numbers go with this write: expected_generation is handed to the commit for the
// profile, while revision rides inside the change for the head. An empty due_at is passed on as
// empty, with no default put in.
StorageResult<ProfileSnapshot> enable_automation(ProfileHandle& handle, std::uint64_t expected_generation,
                                               std::int64_t revision, std::string policy_digest,
                                               std::optional<std::int64_t> due_at) {
  return commit_write(handle, expected_generation,
                      EnableAutomationMutation{revision, std::move(policy_digest), due_at});
}

StorageResult<ProfileSnapshot> stop_automation(ProfileHandle& handle, std::uint64_t expected_generation,
                                             std::int64_t revision) {
  return commit_write(handle, expected_generation, StopAutomationMutation{revision});
}

// due_at and backoff_until have the same type and sit side by side in both the signature and the
// braces, so swapping them would still compile.
StorageResult<ProfileSnapshot> reschedule_automation(ProfileHandle& handle, std::uint64_t expected_generation,
                                                   std::int64_t revision, std::optional<std::int64_t> due_at,
                                                   std::optional<std::int64_t> backoff_until) {
  return commit_write(handle, expected_generation, RescheduleAutomationMutation{revision, due_at, backoff_until});
}

StorageResult<ProfileSnapshot> record_automation_review(ProfileHandle& handle, std::uint64_t expected_generation,
                                                      AutomationReview review) {
  return commit_write(handle, expected_generation, InsertReviewMutation{std::move(review)});
}

StorageResult<ProfileSnapshot> record_review_attempt(ProfileHandle& handle, std::uint64_t expected_generation,
                                                   ReviewAttempt attempt) {
  return commit_write(handle, expected_generation, AppendReviewAttemptMutation{std::move(attempt)});
}

StorageResult<ProfileSnapshot> complete_automation_review(ProfileHandle& handle, std::uint64_t expected_generation,
                                                        std::string review_id, DigestedDocument reply) {
  return commit_write(handle, expected_generation, CompleteReviewMutation{std::move(review_id), std::move(reply)});
}

StorageResult<ProfileSnapshot> start_automation_cycle(ProfileHandle& handle, std::uint64_t expected_generation,
                                                    CycleStart cycle) {
  return commit_write(handle, expected_generation, StartCycleMutation{std::move(cycle)});
}

StorageResult<ProfileSnapshot> record_cycle_stage(ProfileHandle& handle, std::uint64_t expected_generation,
                                                std::string cycle_id, CycleStage stage) {
  return commit_write(handle, expected_generation, RecordCycleStageMutation{std::move(cycle_id), std::move(stage)});
}

// Permit and result go into one mutation, the result nested as an AutomationWrite inside
// RecordAutomationPermit, so they share one commit. Two commits could leave one of them stored
// without the other when the second fails.
StorageResult<ProfileSnapshot> record_cycle_result(ProfileHandle& handle, std::uint64_t expected_generation,
                                                 AutomationResultBinding binding, Pending permit) {
  return commit(
      handle, expected_generation,
      RecordAutomationPermit{std::move(permit), AutomationWrite{InsertResultMutation{std::move(binding)}}});
}

StorageResult<ProfileSnapshot> resolve_cycle_result(ProfileHandle& handle, std::uint64_t expected_generation,
                                                  std::string provider_execution_id, ResultResolution resolution) {
  return commit_write(handle, expected_generation,
                      ResolveResultMutation{std::move(provider_execution_id), std::move(resolution)});
}

StorageResult<ProfileSnapshot> set_automatic_updates(ProfileHandle& handle, std::uint64_t expected_generation,
                                                   bool enabled) {
  // The preference is passed as a byte, 1 for true and 0 for false; the cast is there because the
  // conditional yields an int.
  return commit(handle, expected_generation,
                                        SetAutomaticUpdatesPreference{static_cast<std::uint8_t>(enabled ? 1 : 0)});
}

}  // namespace bw
