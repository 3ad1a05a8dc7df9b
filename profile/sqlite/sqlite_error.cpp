#include "profile/sqlite/sqlite_error.h"

#include <sqlite3.h>

namespace bw {

ProfileError classify_sqlite_error(int code) noexcept {
  const int primary = code & 0xFF;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return {ProfileErrorKind::InUse, 0};
  // SQLite answers a write the volume refused for want of room (ENOSPC)
  // with SQLITE_FULL, as it does a database at its page limit.
  if (primary == SQLITE_FULL) return {ProfileErrorKind::DiskFull, 0};
  return {ProfileErrorKind::Database, 0};
}

}  // namespace bw
