/*
 * Wraps one sqlite3_backup handle from start to finish. start creates it, repeated calls to step
 * copy pages until one returns true, and finish ends it and reports the outcome. After finish,
 * further calls to step or finish return a Database error.
 */
#include "profile/sqlite/sqlite_backup.h"

#include <sqlite3.h>

#include <utility>

#include "profile/sqlite/file_errno_vfs.h"
#include "profile/sqlite/sqlite_error.h"

namespace bw {

ProfileResult<SqliteBackup> SqliteBackup::start(SqliteConnection& destination, SqliteConnection& source) {
  if (!destination.is_open() || !source.is_open()) return profile_error(ProfileErrorKind::Database);
  reset_file_errno();
  sqlite3_backup* backup = sqlite3_backup_init(destination.handle(), "main", source.handle(), "main");
  if (backup == nullptr) return sqlite_failure(destination.handle(), sqlite3_extended_errcode(destination.handle()));
  return SqliteBackup(backup, destination.handle());
}

// The source is left with null, so only one object ever finishes the handle.
SqliteBackup::SqliteBackup(SqliteBackup&& other) noexcept
    : backup_(std::exchange(other.backup_, nullptr)), destination_(std::exchange(other.destination_, nullptr)) {}

SqliteBackup::~SqliteBackup() {
  if (backup_ != nullptr) (void)sqlite3_backup_finish(backup_);
}

ProfileResult<bool> SqliteBackup::step(int pages) {
  if (backup_ == nullptr) return profile_error(ProfileErrorKind::Database);
  reset_file_errno();
  const int rc = sqlite3_backup_step(backup_, pages);
  if (rc == SQLITE_OK) return false;
  if (rc == SQLITE_DONE) return true;
  return sqlite_failure(destination_, rc);
}

std::uint64_t SqliteBackup::page_count() const {
  if (backup_ == nullptr) return 0;
  // SQLite sets this count during a step, so it says nothing useful before the first one.
  const int pages = sqlite3_backup_pagecount(backup_);
  return pages < 0 ? 0 : static_cast<std::uint64_t>(pages);
}

ProfileStatus SqliteBackup::finish() {
  if (backup_ == nullptr) return profile_error(ProfileErrorKind::Database);
  // sqlite3_backup_finish frees the handle whatever code it returns, so backup_ is cleared first
  // and the destructor cannot finish it again.
  if (const int rc = sqlite3_backup_finish(std::exchange(backup_, nullptr)); rc != SQLITE_OK) {
    return sqlite_failure(destination_, rc);
  }
  return Ok<ProfileError>();
}

}  // namespace bw
