#pragma once
// The checked reads of the automation head, a saved policy with its scope
// member and bound rows, the newest policy and a review. Every read but the
// head's takes a generation bound: a stored generation outside 1 to the
// bound is Binding. The reads write nothing and run inside the caller's
// transaction.

#include <cstdint>
#include <optional>
#include <string>

#include "profile/automation/tables/automation_records.h"
#include "profile/documents/automation_policy.h"
#include "profile/profile_error.h"

namespace bw {

struct AutomationHead {
  std::uint64_t revision = 0;
  std::optional<std::string> policy_digest;
  bool enabled = false;
  std::uint64_t stop_generation = 0;
  std::optional<std::uint64_t> due_at;
  std::optional<std::uint64_t> backoff_until;
  std::optional<std::string> active_cycle_id;  // its form is the cycle reads' concern

  friend bool operator==(const AutomationHead&, const AutomationHead&) = default;
};

struct StoredAutomationReview {
  AutomationReview review;
  std::optional<DigestedDocument> reply;
  std::uint64_t started_generation = 0;
  std::optional<std::uint64_t> completed_generation;  // present exactly with the reply
};

// A stored generation from 1 to `bound`.
inline bool is_within_generation(std::uint64_t stored, std::uint64_t bound) { return stored - 1 < bound; }

ProfileResult<AutomationHead> read_automation_head(SqliteConnection& db);

// The policy stored under `policy_digest`, its document checked against its
// row and its scope member and bound rows against the document.
ProfileResult<AutomationPolicy> read_automation_policy(SqliteConnection& db, std::uint64_t generation,
                                                       const std::string& policy_digest);

// The policy with the highest policy_id, or nothing when none is saved.
ProfileResult<std::optional<AutomationPolicy>> latest_automation_policy_digest(SqliteConnection& db,
                                                                               std::uint64_t generation);

ProfileResult<StoredAutomationReview> read_automation_review(SqliteConnection& db, std::uint64_t generation,
                                                             const std::string& review_id);

}  // namespace bw
