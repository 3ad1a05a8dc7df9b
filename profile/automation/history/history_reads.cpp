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
  auto use = connection.statement(newest_first ? kPageRowsNewestFirst : kPageRows);
  if (!use) return Err{use.error()};
  const std::int64_t start = after.value_or(newest_first ? std::numeric_limits<std::int64_t>::max() : 0);
  if (auto bound = use->bind_all(start, std::int64_t{limit} + 1); !bound) return Err{bound.error()};
  AutomationHistoryPage page;
  VerifiedPolicyScopes verified;
  for (;;) {
    auto row = use->step();
    if (!row) return Err{row.error()};
    if (!*row) return page;
    // The one row past the limit only says that more follow; it is not read.
    if (page.entries.size() == limit) {
      page.next_after = page.entries.back().history_id;
      return page;
    }
    auto stored = read_stored_history_row(*use);
    if (!stored) return Err{stored.error()};
    auto checked = check_history_row(connection, generation, std::move(*stored), verified);
    if (!checked) return Err{checked.error()};
    page.entries.push_back(std::move(checked->row));
  }
}

namespace {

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
  auto present = ensure_history_terminal_order_index(connection);
  if (!present) return Err{present.error()};
  if (!*present) return profile_error(ProfileErrorKind::AutomationIndexRequired);

  // Every row is collected and the statement finished before the first
  // cycle is read.
  std::vector<StoredHistoryRow> rows;
  {
    auto use = connection.statement(cursor ? kWindowRowsAfterCursor : kWindowRows);
    if (!use) return Err{use.error()};
    const std::int64_t rows_wanted = limit;
    auto bound = cursor ? use->bind_all(lower_bound, cursor->terminal_at, cursor->history_id, rows_wanted)
                        : use->bind_all(lower_bound, rows_wanted);
    if (!bound) return Err{bound.error()};
    for (;;) {
      auto row = use->step();
      if (!row) return Err{row.error()};
      if (!*row) break;
      auto stored = read_stored_history_row(*use);
      if (!stored) return Err{stored.error()};
      rows.push_back(std::move(*stored));
    }
  }
  std::vector<HistoryWindowEntry> window;
  window.reserve(rows.size());
  VerifiedPolicyScopes verified;
  for (StoredHistoryRow& stored : rows) {
    auto checked = check_history_row(connection, generation, std::move(stored), verified, lower_bound);
    if (!checked) return Err{checked.error()};
    window.push_back({checked->row.terminal_at, checked->row.history_id, std::move(checked->cycle)});
  }
  return window;
}

ProfileResult<AutomationHistoryPage> page_automation_history(CustomerDatabase& database, std::uint64_t generation,
                                                             CheckedReadFlags& flags, std::optional<std::int64_t> after,
                                                             std::uint16_t limit) {
  if (auto locked = confirm_exclusive_lock(database); !locked) return Err{locked.error()};
  return distrusting(database, [&]() -> ProfileResult<AutomationHistoryPage> {
    auto legacy = read_legacy_rig_policies(database.connection());
    if (!legacy) return Err{legacy.error()};
    if (!legacy->empty()) return profile_error(ProfileErrorKind::CutoverRequired);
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
  if (auto locked = confirm_exclusive_lock(database); !locked) return Err{locked.error()};
  return distrusting(database, [&] {
    return read_automation_history_window(database.connection(), generation, cursor, lower_bound, limit);
  });
}

ProfileResult<std::optional<AutomationHistoryEntry>> load_latest_history_entry(CustomerDatabase& database,
                                                                               std::uint64_t generation) {
  if (auto locked = confirm_exclusive_lock(database); !locked) return Err{locked.error()};
  return distrusting(database, [&] { return latest_automation_history(database.connection(), generation); });
}

}  // namespace bw
