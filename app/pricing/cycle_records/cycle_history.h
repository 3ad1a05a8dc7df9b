#pragma once
// The automation history read back: whether the newest closing still holds
// back a new cycle, which closings say their target marker did not bind,
// when each target was last priced, and which target is due next. Every
// inconsistency of the stored history is InvalidRequest; store errors are
// passed on.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/pricing/cycle_records/automation_targets.h"

namespace bw {

class ProfileHandle;
struct ProfileState;

inline constexpr std::uint16_t kHistoryScanPage = 256;
inline constexpr std::size_t kMaxHistoryScanRows = 4'096;

// A closed cycle as the history shows it.
struct ClosedCycle {
  CycleOutcome outcome = CycleOutcome::Applied;
  std::int64_t terminal_at = 0;
  std::string detail_code;
  const AutomationCycle* cycle = nullptr;
};

struct CycleGate {
  bool blocked = false;
  std::optional<std::int64_t> until;  // when an integrity-unbound closing stops blocking
};

StorageResult<CycleGate> check_latest_cycle_gate(ProfileHandle& handle, std::int64_t now);
// The same inside the caller's transaction; an inconsistency is Corrupt.
ProfileResult<bool> check_latest_cycle_gate_in_transaction(SqliteConnection& connection, const ProfileState& state,
                                                           std::uint64_t now);

using RecentPricing = std::map<TargetPair, std::int64_t>;

struct RecentHistory {
  RecentPricing times;
  std::optional<TargetPair> last_target;  // the newest closing's target
};

// The closings of the last `cadence` seconds before `now`, newest first;
// needs the history order index.
StorageResult<RecentHistory> scan_recent_history(ProfileHandle& handle, std::int64_t now, std::uint32_t cadence);
StorageResult<RecentPricing> recent_target_times(ProfileHandle& handle, std::int64_t now, std::uint32_t cadence);

struct DueTarget {
  std::optional<AutomationTargetEntry> target;
  std::int64_t next_due = 0;
};

// The due target priced longest ago (never priced first), the first in
// `targets` among equals; next_due is the earliest time any target is due.
StorageResult<DueTarget> pick_due_target(const std::vector<AutomationTargetEntry>& targets,
                                         const RecentPricing& times, std::int64_t now, std::uint32_t cadence);

}  // namespace bw
