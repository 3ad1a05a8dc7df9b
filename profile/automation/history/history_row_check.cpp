#include "profile/automation/history/history_row_check.h"

#include "profile/automation/checks/cycle_reads.h"

namespace bw {

ProfileResult<StoredHistoryRow> read_stored_history_row(const StatementUse& row) {
  StoredHistoryRow stored;
  auto history_id = row.int64_column(0);
  if (!history_id) return Err{history_id.error()};
  auto cycle_id = row.text_column(1);
  if (!cycle_id) return Err{cycle_id.error()};
  auto outcome = row.text_column(2);
  if (!outcome) return Err{outcome.error()};
  auto terminal_at = row.int64_column(3);
  if (!terminal_at) return Err{terminal_at.error()};
  auto detail_code = row.text_column(4);
  if (!detail_code) return Err{detail_code.error()};
  auto recorded_generation = row.int64_column(5);
  if (!recorded_generation) return Err{recorded_generation.error()};
  return StoredHistoryRow{*history_id,  std::move(*cycle_id),    std::move(*outcome),
                          *terminal_at, std::move(*detail_code), *recorded_generation};
}

ProfileResult<CheckedHistoryRow> check_history_row(SqliteConnection& connection, std::uint64_t generation,
                                                   StoredHistoryRow stored, VerifiedPolicyScopes& verified,
                                                   std::optional<std::int64_t> lower_bound) {
  const bool generation_within =
      stored.recorded_generation >= 1 && static_cast<std::uint64_t>(stored.recorded_generation) <= generation;
  if (stored.history_id < 1 || !generation_within) return profile_error(ProfileErrorKind::Binding);
  if (lower_bound && (stored.terminal_at < 0 || stored.terminal_at < *lower_bound)) {
    return profile_error(ProfileErrorKind::Binding);
  }
  auto cycle = read_automation_cycle(connection, generation, stored.cycle_id, verified);
  if (!cycle) return Err{cycle.error()};
  if (!cycle->terminal) return profile_error(ProfileErrorKind::Binding);
  auto outcome = parse_history_outcome(stored.outcome);
  if (!outcome) return Err{outcome.error()};
  if (!history_agrees_with_terminal(cycle->terminal, *outcome, stored.terminal_at, stored.detail_code)) {
    return profile_error(ProfileErrorKind::Binding);
  }
  return CheckedHistoryRow{AutomationHistoryRow{stored.history_id, std::move(stored.cycle_id), *outcome,
                                                stored.terminal_at, std::move(stored.detail_code)},
                           std::move(*cycle)};
}

}  // namespace bw
