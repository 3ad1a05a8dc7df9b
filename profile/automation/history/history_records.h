#pragma once
// The records of the automation history reads: the rows of
// bw_native_automation_history as pages and windows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profile/automation/tables/automation_records.h"
#include "profile/automation/checks/cycle_records.h"
#include "profile/profile_error.h"

namespace bw {

// One history row after its check; recorded_generation is checked, not kept.
struct AutomationHistoryRow {
  std::int64_t history_id = 0;
  std::string cycle_id;
  CycleOutcome outcome = CycleOutcome::Applied;
  std::int64_t terminal_at = 0;
  std::string detail_code;

  friend bool operator==(const AutomationHistoryRow&, const AutomationHistoryRow&) = default;
};

// A page in history_id order. `next_after`: the history_id of the last entry
// when more rows follow, nothing on the last page.
struct AutomationHistoryPage {
  std::vector<AutomationHistoryRow> entries;
  std::optional<std::int64_t> next_after;
};

// Where the previous window ended.
struct HistoryWindowCursor {
  std::int64_t terminal_at = 0;
  std::int64_t history_id = 0;
};

struct HistoryWindowEntry {
  std::int64_t terminal_at = 0;
  std::int64_t history_id = 0;
  AutomationCycle cycle;  // the verified cycle record
};

// A history row with the verified cycle it was checked against.
struct CheckedHistoryRow {
  AutomationHistoryRow row;
  AutomationCycle cycle;
};

// Pages and windows hold 1 to 256 rows.
inline constexpr std::uint16_t kMaxHistoryRows = 256;

// The caller's flags of a checked read: admitted once the profile is loaded
// and its binding verified, completed when the read itself succeeded (and
// cleared when it failed after admission).
struct CheckedReadFlags {
  bool admitted = false;
  bool completed = false;
};

}  // namespace bw
