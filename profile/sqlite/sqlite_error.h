#pragma once
// How a SQLite failure becomes a profile error: busy or locked means another
// process holds the database (InUse); a volume without room is DiskFull;
// every other failure, a missing row and a column of the wrong type
// included, is Database. The SQLite message is not kept: it may quote stored
// values.

#include "profile/profile_error.h"

struct sqlite3;

namespace bw {

// `system_errno`: the system error number the failed file call left (0
// when unknown). SQLite answers a short write with SQLITE_FULL, but a write
// over the quota (EDQUOT), a flush that found no room and a journal it could
// not create come back as I/O or open errors that only the errno names.
ProfileError classify_sqlite_error(int code, int system_errno = 0) noexcept;

// The failure `code` of a call on the connection `db` (null: none yet),
// with the number its failed file call left since the last
// reset_file_errno.
ProfileError classify_connection_error(sqlite3* db, int code) noexcept;

inline Err<ProfileError> sqlite_failure(sqlite3* db, int code) noexcept {
  return Err{classify_connection_error(db, code)};
}

}  // namespace bw
