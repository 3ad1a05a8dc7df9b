#include "profile/operations/automation/automation_writes.h"

#include <utility>

namespace bw {
namespace {

StoreResult<ProfileSnapshot> commit_write(ProfileAccess& access, std::uint64_t expected_generation,
                                          AutomationWrite write) {
  return access.commit_profile_mutation(expected_generation, WriteAutomation{std::move(write)});
}

}  // namespace

StoreResult<ProfileSnapshot> save_automation_policy(ProfileAccess& access, std::uint64_t expected_generation,
                                                    AutomationPolicy policy) {
  return commit_write(access, expected_generation, SavePolicyMutation{std::move(policy)});
}

StoreResult<ProfileSnapshot> enable_automation(ProfileAccess& access, std::uint64_t expected_generation,
                                               std::int64_t revision, std::string policy_digest,
                                               std::optional<std::int64_t> due_at) {
  return commit_write(access, expected_generation,
                      EnableAutomationMutation{revision, std::move(policy_digest), due_at});
}

StoreResult<ProfileSnapshot> stop_automation(ProfileAccess& access, std::uint64_t expected_generation,
                                             std::int64_t revision) {
  return commit_write(access, expected_generation, StopAutomationMutation{revision});
}

StoreResult<ProfileSnapshot> reschedule_automation(ProfileAccess& access, std::uint64_t expected_generation,
                                                   std::int64_t revision, std::optional<std::int64_t> due_at,
                                                   std::optional<std::int64_t> backoff_until) {
  return commit_write(access, expected_generation, RescheduleAutomationMutation{revision, due_at, backoff_until});
}

StoreResult<ProfileSnapshot> record_automation_review(ProfileAccess& access, std::uint64_t expected_generation,
                                                      AutomationReview review) {
  return commit_write(access, expected_generation, InsertReviewMutation{std::move(review)});
}

StoreResult<ProfileSnapshot> record_review_attempt(ProfileAccess& access, std::uint64_t expected_generation,
                                                   ReviewAttempt attempt) {
  return commit_write(access, expected_generation, AppendReviewAttemptMutation{std::move(attempt)});
}

StoreResult<ProfileSnapshot> complete_automation_review(ProfileAccess& access, std::uint64_t expected_generation,
                                                        std::string review_id, DigestedDocument reply) {
  return commit_write(access, expected_generation, CompleteReviewMutation{std::move(review_id), std::move(reply)});
}

StoreResult<ProfileSnapshot> start_automation_cycle(ProfileAccess& access, std::uint64_t expected_generation,
                                                    CycleStart cycle) {
  return commit_write(access, expected_generation, StartCycleMutation{std::move(cycle)});
}

StoreResult<ProfileSnapshot> record_cycle_stage(ProfileAccess& access, std::uint64_t expected_generation,
                                                std::string cycle_id, CycleStage stage) {
  return commit_write(access, expected_generation, RecordCycleStageMutation{std::move(cycle_id), std::move(stage)});
}

StoreResult<ProfileSnapshot> record_cycle_result(ProfileAccess& access, std::uint64_t expected_generation,
                                                 AutomationResultBinding binding, Pending permit) {
  return access.commit_profile_mutation(
      expected_generation,
      RecordAutomationPermit{std::move(permit), AutomationWrite{InsertResultMutation{std::move(binding)}}});
}

StoreResult<ProfileSnapshot> resolve_cycle_result(ProfileAccess& access, std::uint64_t expected_generation,
                                                  std::string provider_execution_id, ResultResolution resolution) {
  return commit_write(access, expected_generation,
                      ResolveResultMutation{std::move(provider_execution_id), std::move(resolution)});
}

StoreResult<ProfileSnapshot> set_automatic_updates(ProfileAccess& access, std::uint64_t expected_generation,
                                                   bool enabled) {
  return access.commit_profile_mutation(expected_generation,
                                        SetAutomaticUpdatesPreference{static_cast<std::uint8_t>(enabled ? 1 : 0)});
}

}  // namespace bw
