#include "profile/sqlite/connection_change_mark.h"

#include <sqlite3.h>

namespace bw {
namespace {

// The one row's first column of a held pragma read, left open until `use`
// goes.
ProfileResult<std::int64_t> held_pragma_value(StatementUse& use) {
  BW_TRY(auto row, use.step());
  if (!row) return profile_error(ProfileErrorKind::Database);
  return use.int64_column(0);
}

}  // namespace

ProfileResult<ConnectionChangeMark> read_connection_change_mark(SqliteConnection& connection) {
  if (!connection.is_open() || connection.serial() == 0) return profile_error(ProfileErrorKind::Database);
  ConnectionChangeMark mark;
  mark.connection_serial = connection.serial();
  // Both read in the one read transaction the first opens: each use
  // resets its statement when it goes, the first one last.
  BW_TRY(auto data_use, connection.data_version_statement());
  BW_TRY(auto data_version, held_pragma_value(data_use));
  mark.data_version = data_version;
  BW_TRY(auto schema_use, connection.schema_version_statement());
  BW_TRY(auto schema_version, held_pragma_value(schema_use));
  mark.schema_version = schema_version;
  mark.total_changes = sqlite3_total_changes64(connection.handle());
  if (const RowChangeLog* log = connection.row_changes()) mark.rollbacks = log->rollbacks();
  return mark;
}

OwnChangeCounts read_own_change_counts(const SqliteConnection& connection) {
  OwnChangeCounts counts;
  if (!connection.is_open()) return counts;
  counts.connection_serial = connection.serial();
  counts.total_changes = sqlite3_total_changes64(connection.handle());
  if (const RowChangeLog* log = connection.row_changes()) {
    counts.rollbacks = log->rollbacks();
    counts.commits = log->commits();
  }
  counts.in_transaction = connection.in_transaction();
  return counts;
}

}  // namespace bw
