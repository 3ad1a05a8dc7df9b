#pragma once
// How a SQLite failure becomes a profile error: busy or locked means another
// process holds the database (InUse); every other failure, a missing row and
// a column of the wrong type included, is Database. The SQLite message is not
// kept: it may quote stored values.

#include "profile/profile_error.h"

namespace bw {

ProfileError classify_sqlite_error(int code) noexcept;

inline Err<ProfileError> sqlite_failure(int code) noexcept { return Err{classify_sqlite_error(code)}; }

}  // namespace bw
