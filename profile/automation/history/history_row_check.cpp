/*
 * Turns a raw history row into a checked one in two steps: the columns are read as stored, then
 * judged against the generation, the optional time bound and the cycle the row names. Keeping the
 * steps apart lets a caller collect rows first and finish its statement before any cycle is read.
 */
#include "profile/automation/history/history_row_check.h"

#include "profile/automation/checks/cycle_reads.h"

namespace bw {

ProfileResult<StoredHistoryRow> read_stored_history_row(const StatementUse& row) {
  StoredHistoryRow stored;
  BW_TRY(auto history_id, row.int64_column(0));
  BW_TRY(auto cycle_id, row.text_column(1));
  BW_TRY(auto outcome, row.text_column(2));
  BW_TRY(auto terminal_at, row.int64_column(3));
  BW_TRY(auto detail_code, row.text_column(4));
  BW_TRY(auto recorded_generation, row.int64_column(5));
  return StoredHistoryRow{history_id,  std::move(cycle_id),    std::move(outcome),
                          terminal_at, std::move(detail_code), recorded_generation};
}

ProfileResult<CheckedHistoryRow> check_history_row(SqliteConnection& connection, std::uint64_t generation,
                                                   StoredHistoryRow stored, VerifiedPolicyScopes& verified,
                                                   std::optional<std::int64_t> lower_bound) {
  // With a generation of 7, the values 1 to 7 pass and 0 and 8 are refused. The signed test comes
  // first because the cast would turn a negative value into a huge one.
  const bool generation_within =
      stored.recorded_generation >= 1 && static_cast<std::uint64_t>(stored.recorded_generation) <= generation;
  if (stored.history_id < 1 || !generation_within) return profile_error(ProfileErrorKind::Binding);
  if (lower_bound && (stored.terminal_at < 0 || stored.terminal_at < *lower_bound)) {
    return profile_error(ProfileErrorKind::Binding);
  }
  BW_TRY(auto cycle, read_automation_cycle(connection, generation, stored.cycle_id, verified));
  if (!cycle.terminal) return profile_error(ProfileErrorKind::Binding);
  // Parsed after the terminal test, so a row for an unfinished cycle is Binding whatever its
  // outcome text says.
  BW_TRY(auto outcome, parse_history_outcome(stored.outcome));
  if (!history_agrees_with_terminal(cycle.terminal, outcome, stored.terminal_at, stored.detail_code)) {
    return profile_error(ProfileErrorKind::Binding);
  }
  // cycle_id is moved only here, as the cycle read above still needs it.
  return CheckedHistoryRow{AutomationHistoryRow{stored.history_id, std::move(stored.cycle_id), outcome,
                                                stored.terminal_at, std::move(stored.detail_code)},
                           std::move(cycle)};
}

}  // namespace bw
