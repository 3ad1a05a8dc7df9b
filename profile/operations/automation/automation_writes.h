#pragma once
// The automation writes on the profile handle. Each builds one automation
// change and commits it as one profile mutation at the caller's expected
// generation; it returns the profile snapshot after the commit. The change
// itself checks its values, compares and sets the head revision and the
// write-once columns, and fails as a whole: a lost compare-and-set is
// Conflict and leaves the handle usable.

#include <cstdint>
#include <optional>
#include <string>

#include "core/pricing/pending.h"
#include "profile/operations/automation/profile_access.h"

namespace bw {

StoreResult<ProfileSnapshot> save_automation_policy(ProfileAccess& access, std::uint64_t expected_generation,
                                                    AutomationPolicy policy);
StoreResult<ProfileSnapshot> enable_automation(ProfileAccess& access, std::uint64_t expected_generation,
                                               std::int64_t revision, std::string policy_digest,
                                               std::optional<std::int64_t> due_at);
StoreResult<ProfileSnapshot> stop_automation(ProfileAccess& access, std::uint64_t expected_generation,
                                             std::int64_t revision);
StoreResult<ProfileSnapshot> reschedule_automation(ProfileAccess& access, std::uint64_t expected_generation,
                                                   std::int64_t revision, std::optional<std::int64_t> due_at,
                                                   std::optional<std::int64_t> backoff_until);
StoreResult<ProfileSnapshot> record_automation_review(ProfileAccess& access, std::uint64_t expected_generation,
                                                      AutomationReview review);
StoreResult<ProfileSnapshot> record_review_attempt(ProfileAccess& access, std::uint64_t expected_generation,
                                                   ReviewAttempt attempt);
StoreResult<ProfileSnapshot> complete_automation_review(ProfileAccess& access, std::uint64_t expected_generation,
                                                        std::string review_id, DigestedDocument reply);
StoreResult<ProfileSnapshot> start_automation_cycle(ProfileAccess& access, std::uint64_t expected_generation,
                                                    CycleStart cycle);
StoreResult<ProfileSnapshot> record_cycle_stage(ProfileAccess& access, std::uint64_t expected_generation,
                                                std::string cycle_id, CycleStage stage);
// The result travels with the permit's pending pricing record it must match.
StoreResult<ProfileSnapshot> record_cycle_result(ProfileAccess& access, std::uint64_t expected_generation,
                                                 AutomationResultBinding binding, Pending permit);
StoreResult<ProfileSnapshot> resolve_cycle_result(ProfileAccess& access, std::uint64_t expected_generation,
                                                  std::string provider_execution_id, ResultResolution resolution);
StoreResult<ProfileSnapshot> set_automatic_updates(ProfileAccess& access, std::uint64_t expected_generation,
                                                   bool enabled);

}  // namespace bw
