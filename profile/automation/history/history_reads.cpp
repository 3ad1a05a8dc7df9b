/*
 * Reads history rows in two shapes, pages by history_id and windows by descending terminal_at, and
 * passes each row through check_history_row before it is returned. The read_ functions do the work
 * on a bare connection; the functions taking a CustomerDatabase confirm the lock and then run
 * their read inside `distrusting`. Both shapes continue from the key of the last row seen rather
 * than from an offset, so rows added between calls do not shift the position.
 */
#include "profile/automation/history/history_reads.h"

#include <limits>

#include "profile/automation/checks/cycle_reads.h"
#include "profile/automation/history/history_row_check.h"
#include "profile/store/schema/legacy_policies.h"
#include "profile/store/schema/native_schema.h"

namespace bw {
namespace {

constexpr std::string_view kPageRows =
    "SELECT history_id,cycle_id,outcome,terminal_at,detail_code,recorded_generation\n"
    "         FROM bw_native_automation_history WHERE history_id>?1 ORDER BY history_id LIMIT ?2";
constexpr std::string_view kPageRowsNewestFirst =
    "SELECT history_id,cycle_id,outcome,terminal_at,detail_code,recorded_generation\n"
    "         FROM bw_native_automation_history WHERE history_id<?1 ORDER BY history_id DESC LIMIT ?2";
// Rows can share a terminal_at, so the cursor compares both keys. After the cursor (500, 12) the
// next rows may be (500, 11) and then (499, 40), while (500, 12) itself is not repeated. INDEXED
// BY makes SQLite refuse the statement when the index cannot be used, instead of falling back to a
// scan and a sort.
constexpr std::string_view kWindowRowsAfterCursor =
    "SELECT history_id,cycle_id,outcome,terminal_at,detail_code,recorded_generation\n"
    "         FROM bw_native_automation_history INDEXED BY bw_native_automation_history_terminal_order\n"
    "         WHERE terminal_at>=?1 AND (terminal_at<?2 OR (terminal_at=?2 AND history_id<?3))\n"
    "         ORDER BY terminal_at DESC,history_id DESC LIMIT ?4";
constexpr std::string_view kWindowRows =
    "SELECT history_id,cycle_id,outcome,terminal_at,detail_code,recorded_generation\n"
    "         FROM bw_native_automation_history INDEXED BY bw_native_automation_history_terminal_order\n"
    "         WHERE terminal_at>=?1 ORDER BY terminal_at DESC,history_id DESC LIMIT ?2";
bool limit_allowed(std::uint16_t limit) { return limit >= 1 && limit <= kMaxHistoryRows; }

// Runs a read and withdraws the store's trust when it failed with Database,
// Io or InUse.
template <class Read>
auto distrusting(CustomerDatabase& database, Read&& read) {
  auto result = read();
  if (!result) distrust_on_failure(database, result.error());
  return result;
}

}  // namespace

ProfileResult<AutomationHistoryPage> read_automation_history_page(SqliteConnection& connection,
                                                                  std::uint64_t generation,
                                                                  std::optional<std::int64_t> after,
                                                                  std::uint16_t limit, bool newest_first) {
  if (!limit_allowed(limit)) return profile_error(ProfileErrorKind::Corrupt);
  BW_TRY(auto use, connection.statement(newest_first ? kPageRowsNewestFirst : kPageRows));
  // Both page statements compare strictly, so the default start must lie outside the ids wanted: 0
  // for ascending order, as accepted ids begin at 1, and the largest int64 for descending order.
  const std::int64_t start = after.value_or(newest_first ? std::numeric_limits<std::int64_t>::max() : 0);
  // One row more than the limit is requested, so a limit of 256 binds 257.
  BW_TRY_STATUS(use.bind_all(start, std::int64_t{limit} + 1));
  AutomationHistoryPage page;
  // Shared by all rows of the page, so that a policy verified for one row can serve the later
  // ones.
  VerifiedPolicyScopes verified;
  // With a limit of 2 and the ids 5, 7 and 9, the third step finds 9, sets next_after to 7 and
  // returns; the next call with 7 then begins at 9. With only 5 and 7 stored, the third step finds
  // no row and next_after stays empty.
  for (;;) {
    BW_TRY(auto row, use.step());
    if (!row) return page;
    // The one row past the limit only says that more follow; it is not read.
    if (page.entries.size() == limit) {
      page.next_after = page.entries.back().history_id;
      return page;
    }
    BW_TRY(auto stored, read_stored_history_row(use));
    // The check reads the cycle on the same connection while the page statement is still open.
    BW_TRY(auto checked, check_history_row(connection, generation, std::move(stored), verified));
    page.entries.push_back(std::move(checked.row));
  }
}

namespace {

// A cursor exactly on the lower bound is allowed, because rows of that same time may still follow.
// With a bound of 100, the cursor (100, 7) continues with ids below 7 at time 100, while (99, 7)
// is refused.
bool window_arguments_allowed(const std::optional<HistoryWindowCursor>& cursor, std::int64_t lower_bound,
                              std::uint16_t limit) {
  if (!limit_allowed(limit) || lower_bound < 0) return false;
  if (!cursor) return true;
  return cursor->terminal_at >= 0 && cursor->history_id >= 1 && cursor->terminal_at >= lower_bound;
}

}  // namespace

ProfileResult<std::vector<HistoryWindowEntry>> read_automation_history_window(SqliteConnection& connection,
                                                                              std::uint64_t generation,
                                                                              std::optional<HistoryWindowCursor> cursor,
                                                                              std::int64_t lower_bound,
                                                                              std::uint16_t limit) {
  if (!window_arguments_allowed(cursor, lower_bound, limit)) return profile_error(ProfileErrorKind::Corrupt);
  // Tested before the statement is prepared, so that a missing index gives its own error and not
  // the failure INDEXED BY would cause.
  BW_TRY(auto present, ensure_history_terminal_order_index(connection));
  if (!present) return profile_error(ProfileErrorKind::AutomationIndexRequired);

  // Every row is collected and the statement finished before the first
  // cycle is read.
  std::vector<StoredHistoryRow> rows;
  {
    BW_TRY(auto use, connection.statement(cursor ? kWindowRowsAfterCursor : kWindowRows));
    // Exactly the limit, without the extra row a page asks for. A window therefore does not tell
    // whether more rows follow; the caller continues from its last entry until a window comes back
    // short or empty.
    const std::int64_t rows_wanted = limit;
    // The two statements number their parameters differently: the limit is ?4 with a cursor and ?2
    // without. This choice must follow the same condition as the choice of statement above.
    BW_TRY_STATUS(cursor ? use.bind_all(lower_bound, cursor->terminal_at, cursor->history_id, rows_wanted)
                         : use.bind_all(lower_bound, rows_wanted));
    for (;;) {
      BW_TRY(auto row, use.step());
      if (!row) break;
      BW_TRY(auto stored, read_stored_history_row(use));
      rows.push_back(std::move(stored));
    }
  }
  std::vector<HistoryWindowEntry> window;
  window.reserve(rows.size());
  VerifiedPolicyScopes verified;
  for (StoredHistoryRow& stored : rows) {
    // The bound is passed on so that each row is tested against it again and not accepted on the
    // query's word. One row that fails discards the whole window.
    BW_TRY(auto checked, check_history_row(connection, generation, std::move(stored), verified, lower_bound));
    window.push_back({checked.row.terminal_at, checked.row.history_id, std::move(checked.cycle)});
  }
  return window;
}

ProfileResult<AutomationHistoryPage> page_automation_history(CustomerDatabase& database, std::uint64_t generation,
                                                             CheckedReadFlags& flags, std::optional<std::int64_t> after,
                                                             std::uint16_t limit) {
  BW_TRY_STATUS(confirm_exclusive_lock(database));
  return distrusting(database, [&]() -> ProfileResult<AutomationHistoryPage> {
    // Read inside the wrapper, so that a database failure here also withdraws trust.
    // CutoverRequired is not one of the kinds that do.
    BW_TRY(auto legacy, read_legacy_rig_policies(database.connection()));
    if (!legacy.empty()) return profile_error(ProfileErrorKind::CutoverRequired);
    // Set before the read, so a read that fails leaves admitted true and completed false. An
    // earlier return changes neither flag.
    flags.admitted = true;
    auto page = read_automation_history_page(database.connection(), generation, after, limit);
    flags.completed = page.ok();
    return page;
  });
}

ProfileResult<std::vector<HistoryWindowEntry>> window_automation_history(CustomerDatabase& database,
                                                                         std::uint64_t generation,
                                                                         std::optional<HistoryWindowCursor> cursor,
                                                                         std::int64_t lower_bound,
                                                                         std::uint16_t limit) {
  BW_TRY_STATUS(confirm_exclusive_lock(database));
  return distrusting(database, [&] {
    return read_automation_history_window(database.connection(), generation, cursor, lower_bound, limit);
  });
}

ProfileResult<std::optional<AutomationHistoryEntry>> load_latest_history_entry(CustomerDatabase& database,
                                                                               std::uint64_t generation) {
  BW_TRY_STATUS(confirm_exclusive_lock(database));
  // The lock is confirmed outside the wrapper, so an error from that step is returned without
  // going through distrust_on_failure here.
  return distrusting(database, [&] { return latest_automation_history(database.connection(), generation); });
}

}  // namespace bw
