/*
 * Copies the open customer database into a new file and proves the copy before it is recorded. The
 * source is measured against the byte limit, the destination is created empty, and SQLite's online
 * backup fills it page by page. The result is then flushed, opened for exclusive reading, checked
 * and hashed, in that order, so the hash describes the bytes that were checked. A second, separate
 * path lists the side files next to each database. Both test the CopyControl between steps and
 * report a stop in preference to the SQLite error it caused.
 */
#include "profile/backup/database_snapshot.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/util/utf8.h"
#include "platform/files/bound_directory.h"
#include "platform/files/early_writeback.h"
#include "platform/files/unique_fd.h"
#include "platform/paths/path_rules.h"
#include "profile/backup/backup_file_stream.h"
#include "profile/backup/backup_stop.h"
#include "profile/sqlite/first_row.h"
#include "profile/sqlite/sqlite_backup.h"
#include "profile/store/errors/fault_point.h"
#include "profile/store/files/durable_files.h"
#include "profile/store/schema/customer_schema.h"
#include "profile/store/schema/profile_statements.h"

namespace bw {

// A constructor has no way to return a failed setting, so the result is dropped here;
// guard_backup_connection sets the same time-out again and checks it.
BackupConnectionGuard::BackupConnectionGuard(SqliteConnection& connection, const CopyControl& control)
    : progress_(connection, control) {
  (void)connection.set_busy_timeout(kBackupBusyTimeoutMs);
}

StorageStatus guard_backup_connection(std::optional<BackupConnectionGuard>& slot, SqliteConnection& connection,
                                      const CopyControl& control) {
  // The old guard's destructor clears the connection's progress handler, so it must run before the
  // new guard installs its own, or the new handler would be lost.
  slot.reset();
  slot.emplace(connection, control);
  BW_TRY_STATUS_AS(storage_error, connection.set_busy_timeout(kBackupBusyTimeoutMs));
  BW_TRY_STATUS_AS(storage_error, connection.execute("PRAGMA trusted_schema=0"));
  if (auto stop = backup_stop(control)) return Err{*stop};
  return Ok<StorageError>();
}

namespace {

StorageError snapshot_profile_failure(ProfileError error) { return StorageError{StorageErrorKind::Profile, error}; }

// A failed SQLite step: a stop the progress handler caused is reported as
// the stop, anything else by its code.
StorageError sqlite_step_failure(const CopyControl& control, ProfileError error) {
  // The error of an interrupted statement does not tell cancel from deadline, so the control is
  // asked again. A genuine SQLite error that coincides with a stop is reported as the stop too.
  if (auto stop = backup_stop(control)) return *stop;
  return snapshot_profile_failure(error);
}

// Busy and disk full keep their kind because a caller can tell them apart; every other close error
// becomes plain Database.
ProfileError close_failure(const ProfileError& error) {
  return error.kind == ProfileErrorKind::InUse || error.kind == ProfileErrorKind::DiskFull
             ? error
             : ProfileError{ProfileErrorKind::Database};
}

// The online backup, 64 pages a step, the stop control tested before each.
// The source's page count is checked against the cap after every step, so a
// source that grows past the limit while it is copied is refused. The copy's
// write-back is started as it grows (`writeback`, a descriptor of the
// destination that outlives this connection), so the commit's flush does not
// find the whole file still to write.
StorageStatus copy_pages(SqliteConnection& source, const std::string& destination, std::int64_t page_size,
                         std::uint64_t byte_limit, const CopyControl& control, int writeback) {
  const auto as_step = [&control](ProfileError error) { return sqlite_step_failure(control, error); };
  // Without SQLITE_OPEN_CREATE the file must already be there: snapshot_customer_database creates
  // it empty first, and a missing destination fails here instead of being made anew.
  BW_TRY_AS(snapshot_profile_failure, SqliteConnection copy,
            SqliteConnection::open(destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX));
  {
    // The inner block ends the backup and then the guard while `copy` is still open, since the
    // guard's destructor still uses the connection.
    std::optional<BackupConnectionGuard> guard;
    BW_TRY_STATUS(guard_backup_connection(guard, copy, control));
    BW_TRY_STATUS_AS(as_step, copy.execute("PRAGMA main.synchronous=FULL"));
    BW_TRY_AS(snapshot_profile_failure, auto backup, SqliteBackup::start(copy, source));
    // Rounds down to whole pages: a limit of 10000 bytes with 4096-byte pages gives a cap of 2, as
    // 3 pages would take 12288. The caller has already refused a page size of zero or less.
    const std::uint64_t page_cap = byte_limit / static_cast<std::uint64_t>(page_size);
    WritebackPacer pacer(writeback, kWritebackEveryBytes);
    for (;;) {
      if (auto stop = backup_stop(control)) return Err{*stop};
      BW_TRY_AS(as_step, const bool done, backup.step(kBackupPagesPerStep));
      // Tested before `done`, so growth that shows only in the last step is refused as well.
      if (backup.page_count() > page_cap)
        return Err{snapshot_profile_failure(ProfileError{ProfileErrorKind::Database})};
      if (done) break;
      // Counts a full step, 262144 bytes for 64 pages of 4096. The last step, which may copy fewer
      // pages, has already left the loop.
      pacer.wrote(static_cast<std::uint64_t>(kBackupPagesPerStep) * static_cast<std::uint64_t>(page_size));
      fault_point("backup.snapshot_step");
    }
    // Finished explicitly because the destructor, which would also finish it, could not report an
    // error.
    BW_TRY_STATUS_AS(snapshot_profile_failure, backup.finish());
  }
  if (auto closed = copy.close_checked(); !closed) return Err{snapshot_profile_failure(close_failure(closed.error()))};
  return Ok<StorageError>();
}

// The copy is its own new file, never a file a connection of this process
// holds, so opening and closing it by path is safe.
StorageStatus flush_copy(const std::string& path) {
  // Runs after the copy's connection has closed, so the fsync also covers whatever SQLite wrote up
  // to its close.
  int raw = -1;
  do {
    raw = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return storage_error(StorageErrorKind::Io);
  UniqueFd file(raw);
  if (::fsync(file.get()) != 0) return storage_write_failure(errno);
  if (!file.close()) return storage_write_failure(errno);
  return Ok<StorageError>();
}

StorageStatus verify_copy(const std::string& path, const CopyControl& control) {
  const auto as_step = [&control](ProfileError error) { return sqlite_step_failure(control, error); };
  BW_TRY_AS(snapshot_profile_failure, SqliteConnection copy,
            SqliteConnection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX));
  {
    std::optional<BackupConnectionGuard> guard;
    BW_TRY_STATUS(guard_backup_connection(guard, copy, control));
    BW_TRY_STATUS_AS(as_step, verify_customer_schema(copy, false));
    BW_TRY_AS(as_step, auto quick, read_quick_check(copy));
    // A check that yields no value counts as corrupt, just like any text other than "ok".
    if (!quick || *quick != "ok") return Err{snapshot_profile_failure(ProfileError{ProfileErrorKind::Corrupt})};
  }
  if (auto closed = copy.close_checked(); !closed) return Err{snapshot_profile_failure(close_failure(closed.error()))};
  return Ok<StorageError>();
}

}  // namespace

StorageResult<DatabaseSnapshot> snapshot_customer_database(CustomerDatabase& source,
                                                           const std::optional<std::string>& source_journal,
                                                           std::string_view destination, std::uint64_t byte_limit,
                                                           const CopyControl& control) {
  const Clock& clock = control_clock(control);
  // Read before any work, as the end time is read after all of it, so the two times in the record
  // enclose the whole copy.
  BW_TRY(auto start, read_backup_clock(clock));
  if (auto stop = backup_stop(control)) return Err{*stop};
  // The source is checked here and again after the hash; a failure of either check means no
  // snapshot is returned.
  BW_TRY_STATUS(recheck_customer_database(source));

  SqliteConnection& db = source.connection();
  const auto as_step = [&control](ProfileError error) { return sqlite_step_failure(control, error); };
  BW_TRY_AS(as_step, const std::int64_t page_count, pragma_integer(db, "PRAGMA main.page_count"));
  BW_TRY_AS(as_step, const std::int64_t page_size, pragma_integer(db, "PRAGMA main.page_size"));
  // Negative values would wrap to huge ones in the casts below, and a page size of zero would
  // later be a divisor. Zero pages is accepted.
  if (page_count < 0 || page_size <= 0) return Err{snapshot_profile_failure(ProfileError{ProfileErrorKind::Database})};
  const auto pages = static_cast<std::uint64_t>(page_count);
  const auto size_of_page = static_cast<std::uint64_t>(page_size);
  // Tests by division, as the product itself could wrap: 2^53 pages of 4096 bytes need 2^65, and
  // UINT64_MAX / 2^53 is 2047, less than 4096. The true size then fits no 64-bit field, so
  // UINT64_MAX is reported as needed.
  if (pages != 0 && size_of_page > UINT64_MAX / pages) {
    return Err{backup_limit(backup_bound::kDatabase, UINT64_MAX, byte_limit)};
  }
  if (pages * size_of_page > byte_limit) {
    return Err{backup_limit(backup_bound::kDatabase, pages * size_of_page, byte_limit)};
  }

  const std::string path(destination);
  // SQLite takes file names as UTF-8, so other bytes are refused before a file is created.
  if (!is_valid_utf8(path)) return storage_error(StorageErrorKind::InvalidRequest);
  BW_TRY_STATUS_AS(snapshot_profile_failure, write_new_file_durably(path, {}));
  {
    // Opened before the copy's connection and closed after it (see
    // open_writeback_handle).
    const UniqueFd writeback = open_writeback_handle(path);
    // On POSIX systems, closing any descriptor of a file drops the process's fcntl locks on it, so
    // `writeback` must outlive the connection that copy_pages opens.
    BW_TRY_STATUS(copy_pages(db, path, page_size, byte_limit, control, writeback.get()));
  }
  BW_TRY_STATUS(flush_copy(path));
  // Held from before the checks until the caller lets go of the snapshot; the recheck after
  // hashing ties the path-based checks to this file.
  BW_TRY_AS(storage_error, auto held, open_file_exclusive_read(path));
  BW_TRY_STATUS(verify_copy(path, control));
  BW_TRY(auto digest, hash_backup_file_bounded(path, byte_limit, control));
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(held));
  BW_TRY_STATUS(recheck_customer_database(source));
  BW_TRY(auto end, read_backup_clock(clock));

  DatabaseArtifactRecord record;
  record.source = file_binding_of(source.file());
  record.artifact = file_binding_of(held);
  record.name = std::string(kCustomerDatabaseName);
  record.bytes = digest.bytes;
  record.sha256 = digest.sha256;
  record.source_journal = source_journal.value_or("delete");
  record.start_unix_ms = start;
  record.end_unix_ms = end;
  // `held` may be moved only now, after its binding has gone into the record.
  return DatabaseSnapshot{std::move(record), std::move(held)};
}

StorageResult<std::vector<SqliteComponent>> observe_sqlite_components(const std::vector<ObservedDatabase>& databases,
                                                                      const CopyControl& control) {
  const Clock& clock = control_clock(control);
  std::vector<SqliteComponent> components;
  for (const auto& database : databases) {
    if (auto stop = backup_stop(control)) return Err{*stop};
    const auto parent = parent_path(database.path);
    const auto name = last_path_name(database.path);
    if (!parent || !name) return storage_error(StorageErrorKind::InvalidRequest);
    // Stays empty when the parent folder does not exist; the three components are then still
    // listed, without metadata.
    std::optional<DirectoryHandle> folder;
    if (auto bound = bind_directory_path(*parent); bound) {
      BW_TRY_AS(storage_error, auto opened, open_directory_no_follow(bound->final_path()));
      folder = std::move(opened);
    } else if (bound.error() != PlatformError::NotFound) {
      return storage_error(bound.error());
    }
    for (const std::string_view suffix : {"-wal", "-shm", "-journal"}) {
      if (auto stop = backup_stop(control)) return Err{*stop};
      const std::string side = *name + std::string(suffix);
      SqliteComponent component;
      if (folder) {
        // Looked up by name within the opened folder. NotFound leaves the metadata unset, while
        // any other error fails the whole observation, so an unreadable side file is not taken for
        // an absent one.
        auto status = stat_child_no_follow(*folder, side);
        if (status) {
          component.metadata = FileMetadataRecord{{status->volume_serial, status->file_index, status->final_path},
                                                  status->attributes,
                                                  status->size,
                                                  status->creation_time,
                                                  status->last_write_time,
                                                  status->reparse_tag};
        } else if (status.error() != PlatformError::NotFound) {
          return storage_error(status.error());
        }
      }
      BW_TRY(auto observed, read_backup_clock(clock));
      // Joined to the parent as the caller gave it; the resolved path is kept in the metadata's
      // binding.
      auto joined = join_child_name(*parent, side);
      if (!joined) return storage_error(StorageErrorKind::InvalidRequest);
      component.path = std::move(*joined);
      component.observed_unix_ms = observed;
      component.database_artifact = database.artifact;
      components.push_back(std::move(component));
    }
  }
  return components;
}

}  // namespace bw
