#include "profile/sqlite/connection_change_mark.h"

#include <sqlite3.h>

namespace bw {
namespace {

// The one row's first column of a held pragma read; the use resets the
// statement when it goes.
ProfileResult<std::int64_t> held_pragma_value(ProfileResult<StatementUse> statement) {
  BW_TRY(auto use, std::move(statement));
  BW_TRY(auto row, use.step());
  if (!row) return profile_error(ProfileErrorKind::Database);
  return use.int64_column(0);
}

}  // namespace

ProfileResult<ConnectionChangeMark> read_connection_change_mark(SqliteConnection& connection) {
  if (!connection.is_open() || connection.serial() == 0) return profile_error(ProfileErrorKind::Database);
  ConnectionChangeMark mark;
  mark.connection_serial = connection.serial();
  BW_TRY(auto data_version, held_pragma_value(connection.data_version_statement()));
  mark.data_version = data_version;
  BW_TRY(auto schema_version, held_pragma_value(connection.schema_version_statement()));
  mark.schema_version = schema_version;
  mark.total_changes = sqlite3_total_changes64(connection.handle());
  if (const RowChangeLog* log = connection.row_changes()) mark.rollbacks = log->rollbacks();
  return mark;
}

}  // namespace bw
