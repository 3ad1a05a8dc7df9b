#include "profile/sqlite/connection_change_mark.h"

#include <sqlite3.h>

#include "profile/sqlite/first_row.h"

namespace bw {

ProfileResult<ConnectionChangeMark> read_connection_change_mark(SqliteConnection& connection) {
  if (!connection.is_open() || connection.serial() == 0) return profile_error(ProfileErrorKind::Database);
  ConnectionChangeMark mark;
  mark.connection_serial = connection.serial();
  auto data_version = pragma_integer(connection, "PRAGMA data_version");
  if (!data_version) return Err{data_version.error()};
  mark.data_version = *data_version;
  auto schema_version = pragma_integer(connection, "PRAGMA schema_version");
  if (!schema_version) return Err{schema_version.error()};
  mark.schema_version = *schema_version;
  mark.total_changes = sqlite3_total_changes64(connection.handle());
  if (const RowChangeLog* log = connection.row_changes()) mark.rollbacks = log->rollbacks();
  return mark;
}

}  // namespace bw
