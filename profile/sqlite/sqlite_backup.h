#pragma once
// SQLite's online backup of one connection's main database onto another's,
// a number of pages a step, so that the caller can stop, time or bound the
// copy between steps.

#include <cstdint>

#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

struct sqlite3_backup;

namespace bw {

class SqliteBackup {
 public:
  // Fails as SQLite's code left on `destination` says (a destination in a
  // transaction, for one); both connections stay as they were.
  static ProfileResult<SqliteBackup> start(SqliteConnection& destination, SqliteConnection& source);

  SqliteBackup(SqliteBackup&& other) noexcept;
  SqliteBackup& operator=(SqliteBackup&&) = delete;
  SqliteBackup(const SqliteBackup&) = delete;
  SqliteBackup& operator=(const SqliteBackup&) = delete;
  // A backup not finished is ended unchecked: the caller already has the
  // failure that stopped it.
  ~SqliteBackup();

  // Copies up to `pages` pages: true once every page is copied. A busy or
  // locked source is InUse; a destination volume without room is DiskFull.
  ProfileResult<bool> step(int pages);
  // The source's pages, as the last step counted them.
  std::uint64_t page_count() const;
  // Ends the backup, reporting what SQLite reports of it.
  ProfileStatus finish();

 private:
  SqliteBackup(sqlite3_backup* backup, sqlite3* destination) noexcept : backup_(backup), destination_(destination) {}
  sqlite3_backup* backup_;
  sqlite3* destination_;  // asked for the errno of a failed write
};

}  // namespace bw
