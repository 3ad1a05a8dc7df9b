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
#include "profile/automation/tables/automation_records.h"
#include "profile/documents/automation_policy.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/profile_snapshot.h"
#include "profile/open_profile/mutation/pending_pricing_request.h"

namespace bw {

StorageResult<ProfileSnapshot> save_automation_policy(ProfileHandle& handle, std::uint64_t expected_generation,
                                                    AutomationPolicy policy);
StorageResult<ProfileSnapshot> enable_automation(ProfileHandle& handle, std::uint64_t expected_generation,
                                               std::int64_t revision, std::string policy_digest,
                                               std::optional<std::int64_t> due_at);
StorageResult<ProfileSnapshot> stop_automation(ProfileHandle& handle, std::uint64_t expected_generation,
                                             std::int64_t revision);
StorageResult<ProfileSnapshot> reschedule_automation(ProfileHandle& handle, std::uint64_t expected_generation,
                                                   std::int64_t revision, std::optional<std::int64_t> due_at,
                                                   std::optional<std::int64_t> backoff_until);
StorageResult<ProfileSnapshot> record_automation_review(ProfileHandle& handle, std::uint64_t expected_generation,
                                                      AutomationReview review);
StorageResult<ProfileSnapshot> record_review_attempt(ProfileHandle& handle, std::uint64_t expected_generation,
                                                   ReviewAttempt attempt);
StorageResult<ProfileSnapshot> complete_automation_review(ProfileHandle& handle, std::uint64_t expected_generation,
                                                        std::string review_id, DigestedDocument reply);
StorageResult<ProfileSnapshot> start_automation_cycle(ProfileHandle& handle, std::uint64_t expected_generation,
                                                    CycleStart cycle);
StorageResult<ProfileSnapshot> record_cycle_stage(ProfileHandle& handle, std::uint64_t expected_generation,
                                                std::string cycle_id, CycleStage stage);
// The result travels with the permit's pending pricing record it must match.
StorageResult<ProfileSnapshot> record_cycle_result(ProfileHandle& handle, std::uint64_t expected_generation,
                                                 AutomationResultBinding binding, Pending permit);
StorageResult<ProfileSnapshot> resolve_cycle_result(ProfileHandle& handle, std::uint64_t expected_generation,
                                                  std::string provider_execution_id, ResultResolution resolution);
StorageResult<ProfileSnapshot> set_automatic_updates(ProfileHandle& handle, std::uint64_t expected_generation,
                                                   bool enabled);

}  // namespace bw
