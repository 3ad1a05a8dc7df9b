#pragma once
// The reads of the automation history on the caller's connection: pages in
// history_id order for the operation history and windows newest first from a
// lower time bound for the pricing runtime. Every row returned was checked
// against its cycle; a failure returns no partial result. `generation` is
// that of the profile the caller has just loaded verified and whose
// installation binding it has checked; it bounds the rows accepted.

#include <cstdint>
#include <optional>
#include <vector>

#include "profile/automation/history/history_records.h"
#include "profile/store.h"

namespace bw {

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

}  // namespace bw
