#pragma once
// One row of bw_native_automation_history read and checked against its
// cycle, so that the history can never claim an outcome, time or detail the
// cycle record does not hold.

#include <cstdint>
#include <optional>

#include "profile/automation/checks/cycle_reads.h"
#include "profile/automation/history/history_records.h"

namespace bw {

// The six columns history_id, cycle_id, outcome, terminal_at, detail_code,
// recorded_generation as stored; a column of another type is Database.
struct StoredHistoryRow {
  std::int64_t history_id = 0;
  std::string cycle_id;
  std::string outcome;
  std::int64_t terminal_at = 0;
  std::string detail_code;
  std::int64_t recorded_generation = 0;
};

ProfileResult<StoredHistoryRow> read_stored_history_row(const StatementUse& row);

// history_id and recorded_generation from 1 and the generation at most
// `generation`, and terminal_at at least `lower_bound` when one is given
// (else Binding); the verified cycle read's error; a cycle without a
// terminal (Binding); the outcome text (Corrupt); the cycle's outcome, time
// and detail equal to the row's (Binding). Gives the row and its cycle.
// `verified` carries the policies already verified by the same read.
ProfileResult<CheckedHistoryRow> check_history_row(SqliteConnection& connection, std::uint64_t generation,
                                                   StoredHistoryRow stored, VerifiedPolicyScopes& verified,
                                                   std::optional<std::int64_t> lower_bound = std::nullopt);

}  // namespace bw
