#pragma once
// The system error number of the last file call SQLite made that failed, on
// this thread. SQLite keeps such a number per connection only for some
// failures: a flush that fails while a transaction commits leaves an older
// value there, so a full volume met at that point would read as a damaged
// database. Every connection of the profile is opened on a thin file system
// that records the number as the failed call left it, over the default one.

namespace bw {

// The name to open connections with; registered at the first call.
const char* file_errno_vfs_name() noexcept;

// Forgets the last failure's number; called before each SQLite call whose
// failure is classified.
void reset_file_errno() noexcept;

// The number the last failed write, flush, truncation or open left since
// the reset; 0 when none failed.
int last_file_errno() noexcept;

}  // namespace bw
