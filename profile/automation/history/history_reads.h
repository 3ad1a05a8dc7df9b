#pragma once
// The reads of the automation history on the customer database: pages in
// history_id order for the operation history, windows newest first from a
// lower time bound for the pricing runtime, and the newest entry. Every row
// returned was checked against its cycle; a failure returns no partial
// result. The reads open no transaction: they rely on the exclusive lock,
// confirmed first. `generation` is that of the profile the caller has just
// loaded verified and whose installation binding it has checked; it bounds
// the rows accepted. Database, Io and InUse failures withdraw the store's
// trust, so that every later call answers Revoked.

#include <cstdint>
#include <optional>

#include "profile/automation/history/history_records.h"
#include "profile/store/database/customer_database.h"

namespace bw {

// Refuses while earlier-schema policies still price automatically
// (CutoverRequired), then admits. A limit of 0 or above 256 is Corrupt.
// `after`: the history_id to continue after (from the start without one).
ProfileResult<AutomationHistoryPage> page_automation_history(CustomerDatabase& database, std::uint64_t generation,
                                                             CheckedReadFlags& flags, std::optional<std::int64_t> after,
                                                             std::uint16_t limit);

// Rows with terminal_at at least `lower_bound`, by descending terminal_at and
// then history_id, after `cursor` (the last entry of the previous window)
// when one is given. Corrupt for a limit outside 1 to 256, a negative lower
// bound, or a cursor below the bound, with a history_id below 1 or negative
// values; AutomationIndexRequired until the history order index exists
// (Unsupported for an index of that name with another definition).
ProfileResult<std::vector<HistoryWindowEntry>> window_automation_history(CustomerDatabase& database,
                                                                         std::uint64_t generation,
                                                                         std::optional<HistoryWindowCursor> cursor,
                                                                         std::int64_t lower_bound, std::uint16_t limit);

// The bodies of the page and the window on the caller's connection, inside
// its transaction if one is open: no lock confirmation, earlier-schema check
// or admission, and trust is left to the caller. `newest_first` pages by
// descending history_id, `after` then being the id to continue below.
ProfileResult<AutomationHistoryPage> read_automation_history_page(SqliteConnection& connection,
                                                                  std::uint64_t generation,
                                                                  std::optional<std::int64_t> after,
                                                                  std::uint16_t limit, bool newest_first = false);
ProfileResult<std::vector<HistoryWindowEntry>> read_automation_history_window(SqliteConnection& connection,
                                                                              std::uint64_t generation,
                                                                              std::optional<HistoryWindowCursor> cursor,
                                                                              std::int64_t lower_bound,
                                                                              std::uint16_t limit);

// The automation store's newest history entry (latest_automation_history)
// as an operation of the store: lock confirmed, trust withdrawn on
// Database, Io and InUse.
ProfileResult<std::optional<AutomationHistoryEntry>> load_latest_history_entry(CustomerDatabase& database,
                                                                               std::uint64_t generation);

}  // namespace bw
