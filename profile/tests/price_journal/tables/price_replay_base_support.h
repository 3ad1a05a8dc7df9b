#pragma once
// Whether a connection keeps a replay state: the tests that arm the fast
// path, or show it dropped, ask this of the connection's row change log.

#include "profile/sqlite/row_change_log.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

inline bool holds_price_replay_base(SqliteConnection& connection) {
  RowChangeLog* log = connection.row_changes();
  return log != nullptr && log->reader_state() != nullptr;
}

}  // namespace bw
