#pragma once
// The ordered targets of a saved policy and the target marker an automatic
// cycle writes once into its collection stage. The order digest covers the
// whole ordered list, so a marker binds to a policy only while that policy
// still has the same targets in the same order; bound values and controls
// may change without unbinding it. Every failure is InvalidRequest and
// nothing is written here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json_fwd.h"
#include "profile/automation/checks/cycle_records.h"
#include "profile/documents/automation_policy.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

inline constexpr std::string_view kTargetSchemaV1 = "brackenway_automation_target_v1";
inline constexpr std::string_view kTargetSchemaV2 = "brackenway_automation_target_v2";
inline constexpr std::size_t kMaxAutomationTargets = 1'000;
inline constexpr std::uint64_t kMaxMarkerOrdinal = 999;

struct AutomationTargetEntry {
  std::string rig_id;
  std::string currency;
  std::string order_digest;
  std::uint64_t ordinal = 0;

  friend bool operator==(const AutomationTargetEntry&, const AutomationTargetEntry&) = default;
};

using TargetPair = std::pair<std::string, std::string>;  // (rig id, currency)

struct AutomationTarget {
  std::string rig_id;
  std::string currency;
  std::string order_digest;
  std::string policy_digest;
  std::string scope_digest;
  std::vector<TargetPair> members;  // the target itself for a single rig
  std::optional<std::string> cohort_digest;
  std::uint64_t ordinal = 0;
  std::uint64_t stop_generation = 0;
  std::uint64_t selection_at = 0;

  friend bool operator==(const AutomationTarget&, const AutomationTarget&) = default;
};

struct CohortTargetMarker {
  DigestedDocument marker;
  AutomationTarget target;
};

// The complete scope entries as (rig id, currency) texts sorted bytewise;
// a repeated pair, no pair or more than kMaxAutomationTargets is refused.
StorageResult<std::vector<AutomationTargetEntry>> build_automation_targets(const AutomationPolicy& policy);

StorageResult<DigestedDocument> build_single_target_marker(const CycleStart& cycle,
                                                           const AutomationTargetEntry& entry);

// `reply` holds `cohort_digest` and `cohort_members`; the members must be
// canonical, in increasing rig order, all of the entry's currency, and
// include the entry.
StorageResult<CohortTargetMarker> build_cohort_target_marker(const CycleStart& cycle,
                                                             const AutomationTargetEntry& entry,
                                                             const Json& reply);

// One element of a `cohort_members` array as its (rig id, currency) texts.
StorageResult<TargetPair> next_cohort_member(const Json& element);

StorageResult<AutomationTarget> parse_automation_target(std::string_view bytes);

// None without a collection stage; a marker that disagrees with its cycle
// row is refused.
StorageResult<std::optional<AutomationTarget>> load_cycle_target(const AutomationCycle& cycle);

// The loaded marker when it names the same position of the same ordered
// list of `policy`; refused when it does not.
StorageResult<std::optional<AutomationTarget>> verify_cycle_target(const AutomationCycle& cycle,
                                                                   const AutomationPolicy& policy);

}  // namespace bw
