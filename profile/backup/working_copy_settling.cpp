/*
 * Turns a copied SQLite database into a single flushed file with no write-ahead log beside it, and
 * reports the journal mode it started with. A guarded connection checks mode, schema and integrity
 * before the log is folded in, so a copy that fails a check is refused with its journal mode
 * unchanged. The connection is then closed and the file flushed through a descriptor of its own.
 */
#include "profile/backup/working_copy_settling.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/unique_fd.h"
#include "profile/backup/backup_stop.h"
#include "profile/backup/database_snapshot.h"
#include "profile/store/schema/customer_schema.h"
#include "profile/store/schema/profile_statements.h"

namespace bw {
namespace {

StorageError settling_profile_failure(ProfileErrorKind kind) {
  return StorageError{StorageErrorKind::Profile, ProfileError{kind}};
}

// A statement's failure; a stop the progress handler caused is the stop.
StorageError step_failure(const CopyControl& control, ProfileError error) {
  // Asked first because an interrupted statement also fails with an error of its own, which would
  // hide the stop.
  if (auto stop = backup_stop(control)) return *stop;
  return StorageError{StorageErrorKind::Profile, error};
}

}  // namespace

StorageResult<std::string> settle_working_copy(std::string_view path, const CopyControl& control) {
  const std::string file(path);
  const auto as_step = [&control](ProfileError error) { return step_failure(control, error); };
  BW_TRY_AS(as_step, SqliteConnection db,
            SqliteConnection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX));
  std::string mode;
  {
    // The guard and every statement end with this block, while the connection is still open, so
    // none of them is left when it is closed below.
    std::optional<BackupConnectionGuard> guard;
    BW_TRY_STATUS(guard_backup_connection(guard, db, control));
    BW_TRY_STATUS_AS(as_step, db.execute("PRAGMA synchronous=FULL"));
    {
      BW_TRY_AS(as_step, auto use, db.statement("PRAGMA journal_mode"));
      BW_TRY_STATUS_AS(as_step, use.step_row());
      BW_TRY_AS(as_step, mode, use.text_column(0));
    }
    if (mode != "wal" && mode != "delete") return Err{settling_profile_failure(ProfileErrorKind::Unsupported)};
    BW_TRY_STATUS_AS(as_step, verify_customer_schema(db, false));
    BW_TRY_AS(as_step, auto quick, read_quick_check(db));
    if (!quick || *quick != "ok") return Err{settling_profile_failure(ProfileErrorKind::Corrupt)};
    if (mode == "wal") {
      {
        BW_TRY_AS(as_step, auto use, db.statement("PRAGMA wal_checkpoint(TRUNCATE)"));
        BW_TRY_STATUS_AS(as_step, use.step_row());
        // The checkpoint answers with a busy flag, the frames in the log and the frames copied
        // back. An answer of 0, 40, 31 would leave nine frames outside the main file, so it is
        // refused as in use.
        auto busy = use.int64_column(0);
        auto log = use.int64_column(1);
        auto done = use.int64_column(2);
        if (!busy || !log || !done) return Err{settling_profile_failure(ProfileErrorKind::Database)};
        if (*busy != 0 || *log != *done) return Err{settling_profile_failure(ProfileErrorKind::InUse)};
      }
      BW_TRY_AS(as_step, auto set, db.statement("PRAGMA journal_mode=DELETE"));
      BW_TRY_STATUS_AS(as_step, set.step_row());
      // SQLite answers with the mode now in force, so a successful step alone does not prove the
      // switch.
      auto answered = set.text_column(0);
      if (!answered || *answered != "delete") return Err{settling_profile_failure(ProfileErrorKind::Unsupported)};
    }
  }
  if (auto closed = db.close_checked(); !closed) {
    return Err{settling_profile_failure(closed.error().kind == ProfileErrorKind::InUse ? ProfileErrorKind::InUse
                                                                                       : ProfileErrorKind::Database)};
  }
  // The working copy is no file any connection of this process still holds.
  int raw = -1;
  // Opened only after the close: closing any descriptor of a file drops the process's POSIX locks
  // on it, SQLite's included.
  do {
    raw = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return storage_error(StorageErrorKind::Io);
  UniqueFd fd(raw);
  if (::fsync(fd.get()) != 0 || !fd.close()) return storage_write_failure(errno);
  if (auto stop = backup_stop(control)) return Err{*stop};
  return mode;
}

}  // namespace bw
