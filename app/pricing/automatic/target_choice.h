#pragma once
// Which target an automatic cycle prices next, and what a signed Hold
// leads to. Targets go round robin: a partial shared-rate cohort continues
// first, then the target after the one priced last, the one priced longest
// ago among those rested. A Hold for a passing market condition is retried
// for the same target 30 s after its closing, at most twice in a row; every
// other Hold is kept. Everything is decided from the stored history; stored
// state these closings cannot have produced is InvalidRequest.

#include <cstdint>
#include <optional>
#include <string>

#include "app/common/signed_service_client.h"
#include "app/pricing/cycle_records/cycle_history.h"
#include "app/pricing/review_apply_outcomes.h"
#include "profile/open_profile/handle/profile_handle.h"

namespace bw {

inline constexpr std::int64_t kSignedRetryDelaySeconds = 30;
inline constexpr std::uint8_t kMaxSignedRetries = 2;
inline constexpr std::uint16_t kRetryHistoryRows = 3;

StorageResult<DueTarget> select_next_target(ProfileHandle& handle, const AutomationPolicy& policy, std::int64_t now,
                                            std::uint32_t cadence);

// The cycle's bound target while the head is on and still stands on the
// cycle's policy and stop generation; else none.
StorageResult<std::optional<AutomationTarget>> current_cycle_target(ProfileHandle& handle,
                                                                    const AutomationCycle& cycle);

enum class StoredRecommendationKind : std::uint8_t { NoRequest, Priced, Hold };

struct StoredRecommendation {
  StoredRecommendationKind kind = StoredRecommendationKind::NoRequest;
  ReviewOutcomeKind hold_kind = ReviewOutcomeKind::Held;  // MarketWait or Held, for a Hold
  std::int64_t retry_delay = 0;
  std::optional<AutomationTarget> marker;
  std::string request_id;  // of the stored recommendation
};

// The cycle's stored recommendation, verified again: the pending record
// under the installation key, its rig and currency against the marker, and
// the reply under the current session `account` (null: refused).
StorageResult<StoredRecommendation> classify_stored_recommendation(ProfileHandle& handle,
                                                                   SignedServiceClient* account,
                                                                   const AutomationCycle& cycle);

struct SignedRetryCount {
  std::optional<AutomationTarget> target;
  std::int64_t newest_at = 0;  // the newest retry's closing
  std::uint8_t count = 0;
  bool cohort_changed = false;
};

StorageResult<SignedRetryCount> count_signed_retries(ProfileHandle& handle, SignedServiceClient* account,
                                                     const std::optional<AutomationTarget>& current);

enum class SignedRetryState : std::uint8_t { None, NotYetDue, Due };

struct SignedRetry {
  SignedRetryState state = SignedRetryState::None;
  std::optional<AutomationTargetEntry> target;
  std::int64_t next_due = 0;
};

StorageResult<SignedRetry> find_signed_retry_target(ProfileHandle& handle, SignedServiceClient* account,
                                                    const AutomationPolicy& policy, std::int64_t now);

// Closes a cycle that ended in a signed Hold: a retry in 30 s while the
// run allows one, else a kept Hold on the normal schedule.
StorageStatus close_signed_hold(ProfileHandle& handle, SignedServiceClient* account, const std::string& cycle_id,
                                std::int64_t now, std::uint32_t cadence);

}  // namespace bw
