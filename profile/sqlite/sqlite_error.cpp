#include "profile/sqlite/sqlite_error.h"

#include <sqlite3.h>

#include "platform/paths/errno_kind.h"
#include "profile/sqlite/file_errno_vfs.h"

namespace bw {

ProfileError classify_sqlite_error(int code, int system_errno) noexcept {
  const int primary = code & 0xFF;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return {ProfileErrorKind::InUse, 0};
  // SQLite answers a write the volume refused for want of room (ENOSPC)
  // with SQLITE_FULL, as it does a database at its page limit.
  if (primary == SQLITE_FULL) return {ProfileErrorKind::DiskFull, 0};
  if ((primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) && errno_means_no_space(system_errno)) {
    return {ProfileErrorKind::DiskFull, 0};
  }
  return {ProfileErrorKind::Database, 0};
}

ProfileError classify_connection_error(sqlite3*, int code) noexcept {
  // The number the failed file call itself left, reset before each call:
  // the connection's own (sqlite3_system_errno) is not set by a flush that
  // fails at a commit, and may be left from an earlier failure.
  return classify_sqlite_error(code, last_file_errno());
}

}  // namespace bw
