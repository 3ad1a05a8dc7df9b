/*
 * Reads closed cycles back to tell whether the newest closing blocks a new cycle and which target
 * is due next. The gate works through the profile handle or inside a caller's transaction;
 * PolicyReader hides the difference, so both entry points share gate_of. For scheduling,
 * scan_recent_history collects the latest time of each target within one cadence, and
 * pick_due_target works from that map without touching the store.
 */
#include "app/pricing/cycle_records/cycle_history.h"

#include <algorithm>
#include <limits>

#include "app/pricing/cycle_records/cycle_codes.h"
#include "app/pricing/pricing_step_result.h"
#include "app/pricing/time_limits.h"
#include "core/util/saturating.h"
#include "profile/automation/history/history_records.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/automation/readers_in_transaction.h"

namespace bw {
namespace {

// The integrity-unbound detail code a closing of this outcome may carry.
bool unbound_code_matches(std::string_view detail, CycleOutcome outcome) {
  // The outcome must agree with the matched closing: cycle_integrity_unbound_failed on a Held row
  // gives false, as does a detail not in the table.
  for (const ProviderClosing& closing : kProviderClosings) {
    if (closing.unbound_detail == detail) return closing.outcome == outcome;
  }
  return false;
}

// The policies a closing names, read through the handle or inside the
// caller's transaction.
class PolicyReader {
 public:
  // Either the handle is set, or the connection and state are. The reader keeps pointers, so what
  // it is given must outlive it.
  explicit PolicyReader(ProfileHandle& handle) : handle_(&handle) {}
  PolicyReader(SqliteConnection& connection, const ProfileState& state) : connection_(&connection), state_(&state) {}

  StorageResult<AutomationPolicy> load(const std::string& digest) const {
    if (handle_ != nullptr) return load_automation_policy(*handle_, digest);
    BW_TRY_AS(storage_error, auto policy, read_automation_policy_in_tx(*connection_, state_->snapshot, digest));
    return policy;
  }

 private:
  ProfileHandle* handle_ = nullptr;
  SqliteConnection* connection_ = nullptr;
  const ProfileState* state_ = nullptr;
};

StorageResult<bool> check_unbound(const ClosedCycle& closed, const PolicyReader& policies) {
  if (closed.detail_code.empty()) return storage_invalid();
  // False means an ordinary closing and true a consistent unbound one; a row that contradicts
  // itself is an error.
  if (!closed.detail_code.starts_with(kIntegrityUnboundPrefix)) return false;
  if (!unbound_code_matches(closed.detail_code, closed.outcome)) return storage_invalid();
  BW_TRY(auto policy, policies.load(closed.cycle->start.policy_digest));
  auto bound = verify_cycle_target(*closed.cycle, policy);
  // A marker that binds contradicts the closing's own record.
  if (bound && bound->has_value()) return storage_invalid();
  return true;
}

StorageResult<CycleGate> gate_of(const std::optional<ClosedCycle>& newest, std::int64_t now,
                                 const PolicyReader& policies) {
  if (!newest) return CycleGate{};
  if (newest->terminal_at <= 0) return storage_invalid();
  // The clock is earlier than the newest closing it dated.
  if (newest->terminal_at > now) return storage_clock_refused();
  BW_TRY(auto policy, policies.load(newest->cycle->start.policy_digest));
  BW_TRY(auto unbound, check_unbound(*newest, policies));
  // An unbound closing cannot say which target it priced, so everything waits for the cadence of
  // that cycle's policy. Closed at 10,000 with a cadence of 3,600, the gate blocks at 13,599 and
  // is open at 13,600.
  if (unbound) {
    const std::uint32_t cadence = policy.controls.cadence_seconds.value_or(0);
    if (cadence == 0 || newest->terminal_at > kTimeMax - cadence) return storage_invalid();
    const std::int64_t until = newest->terminal_at + cadence;
    return CycleGate{now < until, until};
  }
  // Without an unbound detail, a marker that fails to verify is an inconsistency. An empty binding
  // passes.
  if (!verify_cycle_target(*newest->cycle, policy)) return storage_invalid();
  return CycleGate{};
}

// The result keeps a pointer to the cycle, which must outlive it.
StorageResult<ClosedCycle> closed_of(const AutomationCycle& cycle, std::int64_t terminal_at) {
  if (!cycle.terminal || cycle.terminal->detail.empty()) return storage_invalid();
  return ClosedCycle{cycle.terminal->outcome, terminal_at, cycle.terminal->detail, &cycle};
}

}  // namespace

StorageResult<CycleGate> check_latest_cycle_gate(ProfileHandle& handle, std::int64_t now) {
  BW_TRY(auto latest, load_latest_automation_history(handle));
  std::optional<ClosedCycle> newest;
  if (latest) {
    const AutomationHistoryEntry& entry = *latest;
    if (entry.terminal_at > static_cast<std::uint64_t>(kTimeMax)) return storage_invalid();
    newest = ClosedCycle{entry.outcome, static_cast<std::int64_t>(entry.terminal_at), entry.detail_code,
                         &entry.cycle};
  }
  return gate_of(newest, now, PolicyReader(handle));
}

ProfileResult<bool> check_latest_cycle_gate_in_transaction(SqliteConnection& connection, const ProfileState& state,
                                                           std::uint64_t now) {
  const auto inconsistent = [] { return Err{ProfileError{ProfileErrorKind::Corrupt}}; };
  if (now > static_cast<std::uint64_t>(kTimeMax)) return inconsistent();
  BW_TRY(auto latest, read_latest_history_in_tx(connection, state.snapshot));
  if (!latest) return false;
  const AutomationHistoryEntry& entry = *latest;
  if (entry.terminal_at > static_cast<std::uint64_t>(kTimeMax)) return inconsistent();
  auto gate = gate_of(ClosedCycle{entry.outcome, static_cast<std::int64_t>(entry.terminal_at), entry.detail_code,
                                  &entry.cycle},
                      static_cast<std::int64_t>(now), PolicyReader(connection, state));
  if (!gate) {
    // gate_of reports in storage errors. A wrapped profile error is handed back as it was; others,
    // a clock refusal included, become Corrupt.
    if (gate.error().kind == StorageErrorKind::Profile) return Err{gate.error().profile};
    return inconsistent();
  }
  return gate->blocked;
}

// Expects rows newest first, since the first one older than the window ends the scan.
StorageResult<RecentHistory> scan_recent_history(ProfileHandle& handle, std::int64_t now, std::uint32_t cadence) {
  const std::int64_t lower = saturating_sub(now, std::int64_t{cadence});
  const PolicyReader policies(handle);
  RecentHistory scan;
  std::optional<HistoryWindowCursor> cursor;
  std::size_t seen = 0;
  for (;;) {
    // The first page has no lower bound, so the newest row is seen even when it is older than the
    // window; later pages stop at the window.
    BW_TRY(auto page, fetch_automation_history_window(handle, cursor ? lower : 0, cursor, kHistoryScanPage));
    for (const HistoryWindowEntry& entry : page) {
      const bool first = seen == 0;
      // Too many rows is an error, because a cut-off map would make targets look unpriced and due.
      if (++seen > kMaxHistoryScanRows) return storage_invalid();
      BW_TRY(auto closed, closed_of(entry.cycle, entry.terminal_at));
      if (entry.terminal_at < lower && !first) return scan;
      BW_TRY(auto unbound, check_unbound(closed, policies));
      if (unbound) continue;
      BW_TRY(auto target, load_cycle_target(entry.cycle));
      if (!target) continue;
      TargetPair pair{(target)->rig_id, (target)->currency};
      // Only the newest row can set last_target; it stays empty if that row is unbound or has no
      // target.
      if (first) {
        scan.last_target = pair;
        if (entry.terminal_at < lower) return scan;
      }
      if (closed.detail_code == kDetailSignedRetry) {
        if (closed.outcome != CycleOutcome::Held || entry.cycle.held_code != kHeldSigned) return storage_invalid();
        continue;
      }
      auto [slot, inserted] = scan.times.emplace(std::move(pair), entry.terminal_at);
      if (!inserted) slot->second = std::max(slot->second, entry.terminal_at);
    }
    // A short page is the last. Past this test the page is full, so back() is valid.
    if (page.size() < kHistoryScanPage) return scan;
    cursor = HistoryWindowCursor{page.back().terminal_at, page.back().history_id};
  }
}

StorageResult<RecentPricing> recent_target_times(ProfileHandle& handle, std::int64_t now, std::uint32_t cadence) {
  BW_TRY(auto scan, scan_recent_history(handle, now, cadence));
  return std::move(scan.times);
}

// Picks the rested target priced longest ago; one without a recent time counts as 0 and goes
// first. With now 10,000, cadence 3,600 and times 8,000, 6,000 and 5,000, the last is chosen and
// next_due is 8,600. While all still rest, target is empty and next_due is the earliest end.
StorageResult<DueTarget> pick_due_target(const std::vector<AutomationTargetEntry>& targets,
                                         const RecentPricing& times, std::int64_t now, std::uint32_t cadence) {
  if (targets.empty()) return storage_invalid();
  DueTarget due{std::nullopt, kTimeMax};
  std::int64_t chosen_at = kTimeMax;
  for (const AutomationTargetEntry& target : targets) {
    std::int64_t priced_at = 0;
    if (auto found = times.find({target.rig_id, target.currency}); found != times.end()) {
      priced_at = found->second;
      if (priced_at > kTimeMax - cadence) return storage_invalid();
      const std::int64_t rested = priced_at + cadence;
      due.next_due = std::min(due.next_due, rested);
      if (now < rested) continue;
    } else {
      due.next_due = std::min(due.next_due, now);
    }
    // The strict comparison lets the target listed first win a tie.
    if (!due.target || priced_at < chosen_at) {
      due.target = target;
      chosen_at = priced_at;
    }
  }
  return due;
}

}  // namespace bw
