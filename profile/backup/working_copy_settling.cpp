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
  if (auto stop = backup_stop(control)) return *stop;
  return StorageError{StorageErrorKind::Profile, error};
}

}  // namespace

StorageResult<std::string> settle_working_copy(std::string_view path, const CopyControl& control) {
  const std::string file(path);
  auto opened = SqliteConnection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX);
  if (!opened) return Err{step_failure(control, opened.error())};
  SqliteConnection db = std::move(*opened);
  std::string mode;
  {
    std::optional<BackupConnectionGuard> guard;
    BW_TRY_STATUS(guard_backup_connection(guard, db, control));
    if (auto sync = db.execute("PRAGMA synchronous=FULL"); !sync) return Err{step_failure(control, sync.error())};
    {
      auto use = db.statement("PRAGMA journal_mode");
      if (!use) return Err{step_failure(control, use.error())};
      if (auto row = use->step_row(); !row) return Err{step_failure(control, row.error())};
      auto text = use->text_column(0);
      if (!text) return Err{step_failure(control, text.error())};
      mode = std::move(*text);
    }
    if (mode != "wal" && mode != "delete") return Err{settling_profile_failure(ProfileErrorKind::Unsupported)};
    if (auto schema = verify_customer_schema(db, false); !schema) return Err{step_failure(control, schema.error())};
    auto quick = read_quick_check(db);
    if (!quick) return Err{step_failure(control, quick.error())};
    if (!*quick || **quick != "ok") return Err{settling_profile_failure(ProfileErrorKind::Corrupt)};
    if (mode == "wal") {
      {
        auto use = db.statement("PRAGMA wal_checkpoint(TRUNCATE)");
        if (!use) return Err{step_failure(control, use.error())};
        if (auto row = use->step_row(); !row) return Err{step_failure(control, row.error())};
        auto busy = use->int64_column(0);
        auto log = use->int64_column(1);
        auto done = use->int64_column(2);
        if (!busy || !log || !done) return Err{settling_profile_failure(ProfileErrorKind::Database)};
        if (*busy != 0 || *log != *done) return Err{settling_profile_failure(ProfileErrorKind::InUse)};
      }
      auto set = db.statement("PRAGMA journal_mode=DELETE");
      if (!set) return Err{step_failure(control, set.error())};
      if (auto row = set->step_row(); !row) return Err{step_failure(control, row.error())};
      auto answered = set->text_column(0);
      if (!answered || *answered != "delete") return Err{settling_profile_failure(ProfileErrorKind::Unsupported)};
    }
  }
  if (auto closed = db.close_checked(); !closed) {
    return Err{settling_profile_failure(closed.error().kind == ProfileErrorKind::InUse ? ProfileErrorKind::InUse
                                                                                       : ProfileErrorKind::Database)};
  }
  // The working copy is no file any connection of this process still holds.
  int raw = -1;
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
