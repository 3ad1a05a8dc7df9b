#pragma once
// What proves that nothing a connection can read has changed between two
// moments: the same open connection, no commit by any other connection
// (SQLite's data_version), no row written by this one (its total change
// count, which also counts changes later rolled back), no rollback of a
// change (the connection's row change log) and the same schema cookie.
// Equal marks mean equal contents; a difference says nothing either way,
// so the reader reads again. Incremental blob writes
// (sqlite3_blob_write) would slip past the change count; the store never
// opens a blob handle.

#include <cstdint>

#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

struct ConnectionChangeMark {
  std::uint64_t connection_serial = 0;
  std::int64_t data_version = 0;
  std::int64_t total_changes = 0;
  std::int64_t schema_version = 0;
  // Rollbacks that undid a change (a savepoint's included): the change
  // count keeps counting what they undid.
  std::uint64_t rollbacks = 0;

  bool operator==(const ConnectionChangeMark&) const = default;
};

ProfileResult<ConnectionChangeMark> read_connection_change_mark(SqliteConnection& connection);

// What this connection's own work moves, read without a statement: the
// connection, its change count, its rollbacks and its commits (a schema
// change of its own commits), and whether it holds a transaction open.
// Equal counts with nothing open mean that the connection itself changed
// nothing since.
struct OwnChangeCounts {
  std::uint64_t connection_serial = 0;
  std::int64_t total_changes = 0;
  std::uint64_t rollbacks = 0;
  std::uint64_t commits = 0;
  bool in_transaction = false;

  bool operator==(const OwnChangeCounts&) const = default;
};

OwnChangeCounts read_own_change_counts(const SqliteConnection& connection);

}  // namespace bw
