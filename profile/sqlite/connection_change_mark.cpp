#include "profile/sqlite/connection_change_mark.h"

#include <sqlite3.h>

#include "profile/sqlite/first_row.h"

namespace bw {

ProfileResult<ConnectionChangeMark> read_connection_change_mark(SqliteConnection& connection) {
  if (!connection.is_open() || connection.serial() == 0) return profile_error(ProfileErrorKind::Database);
  ConnectionChangeMark mark;
  mark.connection_serial = connection.serial();
  BW_TRY(auto data_version, pragma_integer(connection, "PRAGMA data_version"));
  mark.data_version = data_version;
  BW_TRY(auto schema_version, pragma_integer(connection, "PRAGMA schema_version"));
  mark.schema_version = schema_version;
  mark.total_changes = sqlite3_total_changes64(connection.handle());
  if (const RowChangeLog* log = connection.row_changes()) mark.rollbacks = log->rollbacks();
  return mark;
}

}  // namespace bw
