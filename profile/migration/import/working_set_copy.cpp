#include "profile/migration/import/working_set_copy.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/paths/path_rules.h"
#include "profile/backup/backup_file_stream.h"
#include "profile/backup/backup_manifest.h"
#include "profile/sqlite/first_row.h"
#include "profile/sqlite/sqlite_backup.h"
#include "profile/store/schema/customer_schema.h"

namespace bw {
namespace {

constexpr int kCopyBusyTimeoutMs = 100;
constexpr int kBackupStepPages = 16;

// The working set is counted against the backup's database bound.
Err<StorageError> limit(std::uint64_t needed, std::uint64_t allowed) {
  return Err{backup_limit(backup_bound::kDatabase, needed, allowed)};
}

Err<StorageError> profile_failure(const OperationDeadline& deadline, ProfileError error) {
  return Err{stop_or(deadline, StorageError{StorageErrorKind::Profile, error})};
}

// Busy time-out, untrusted schema and the progress handler of a copy
// connection; the guard must be dropped before the connection.
ProfileStatus prepare_copy_connection(SqliteConnection& connection) {
  BW_TRY_STATUS(connection.set_busy_timeout(kCopyBusyTimeoutMs));
  return connection.execute("PRAGMA trusted_schema=0");
}

// The read transaction that keeps writers out of the source while it is
// copied: the source's journal mode, or the failure of taking the lock.
struct SourceReader {
  SqliteConnection connection;
  std::string journal_mode;
};

ProfileResult<SourceReader> hold_source_for_reading(const std::string& path) {
  BW_TRY(auto&& connection, SqliteConnection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW));
  BW_TRY_STATUS(prepare_copy_connection(connection));
  BW_TRY_STATUS(connection.execute("BEGIN"));
  // The first read takes the shared lock (or the log snapshot) that the
  // transaction keeps until the copy is done.
  BW_TRY_STATUS(pragma_count(connection, "SELECT count(*) FROM sqlite_master"));
  BW_TRY(auto&& mode, pragma_text(connection, "PRAGMA main.journal_mode"));
  return SourceReader{std::move(connection), std::move(mode)};
}

// The source through SQLite's backup API, from the reader's transaction.
StorageStatus backup_copy(SqliteConnection& reader, const std::string& target_path, std::uint64_t allowed,
                          const OperationDeadline& deadline, std::uint64_t& copied) {
  const auto as_step = [&deadline](ProfileError error) { return profile_failure(deadline, error); };
  BW_TRY_AS(as_step, const auto pages, pragma_count(reader, "PRAGMA main.page_count"));
  BW_TRY_AS(as_step, const auto page_size, pragma_count(reader, "PRAGMA main.page_size"));
  const std::uint64_t total = pages * page_size;
  if (page_size != 0 && total / page_size != pages) return storage_error(StorageErrorKind::Changed);
  if (total > allowed) return limit(total, allowed);
  BW_TRY_AS(as_step, auto target,
            SqliteConnection::open(target_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW));
  BW_TRY_AS(as_step, auto backup, SqliteBackup::start(target, reader));
  for (;;) {
    BW_TRY_STATUS(check_deadline_or_cancel(deadline));
    BW_TRY_AS(as_step, const bool done, backup.step(kBackupStepPages));
    if (done) break;
  }
  BW_TRY_STATUS_AS(as_step, backup.finish());
  copied = total;
  return Ok<StorageError>();
}

// Single-file form on the copy only: durable writes, our schema, a quick
// check, the log checkpointed into the file and the journal mode "delete".
StorageStatus normalise_copy(const std::string& path, const OperationDeadline& deadline) {
  const auto as_step = [&deadline](ProfileError error) { return profile_failure(deadline, error); };
  BW_TRY_AS(as_step, auto connection, SqliteConnection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW));
  CopyProgressGuard guard(connection, deadline);
  const auto normalise = [&]() -> ProfileStatus {
    BW_TRY_STATUS(prepare_copy_connection(connection));
    BW_TRY_STATUS(connection.execute("PRAGMA synchronous=FULL"));
    BW_TRY_STATUS(verify_customer_schema(connection, false));
    BW_TRY(auto&& check, pragma_text(connection, "PRAGMA quick_check"));
    if (check != "ok") return profile_error(ProfileErrorKind::Corrupt);
    {
      // Reset before the journal mode changes, which no open statement may see.
      BW_TRY(auto&& checkpoint, connection.statement("PRAGMA wal_checkpoint(TRUNCATE)"));
      BW_TRY_STATUS(checkpoint.step_row());
    }
    BW_TRY(auto&& mode, pragma_text(connection, "PRAGMA journal_mode=delete"));
    if (mode != "delete") return profile_error(ProfileErrorKind::Unsupported);
    return Ok<ProfileError>();
  };
  BW_TRY_STATUS_AS(as_step, normalise());
  BW_TRY_STATUS(check_deadline_or_cancel(deadline));
  return Ok<StorageError>();
}

// Whether the database header (bytes 18 and 19, the file format versions)
// says write-ahead log, read through the held descriptor.
bool header_says_wal(const BoundFile& file) {
  std::uint8_t versions[2] = {0, 0};
  ssize_t n = -1;
  do {
    n = ::pread(file.handle(), versions, sizeof versions, 18);
  } while (n < 0 && errno == EINTR);
  return n == 2 && versions[0] == 2 && versions[1] == 2;
}

bool path_absent(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

bool same_file(const BoundFile& a, const BoundFile& b) {
  return a.volume_serial() == b.volume_serial() && a.file_index() == b.file_index();
}

}  // namespace

StorageResult<CopiedProfileStore> copy_working_set(std::string_view source_folder,
                                                   std::string_view destination_folder, std::uint64_t byte_budget,
                                                   const OperationDeadline& deadline) {
  BW_TRY_AS(storage_error, auto&& source_dir, bind_directory_path(source_folder));
  BW_TRY_AS(storage_error, auto&& source_path, join_child_name(source_dir.final_path(), kCustomerDatabaseName));
  BW_TRY_AS(storage_error, auto&& shared, open_file_shared_read(source_path));
  BW_TRY_AS(storage_error, auto&& held, open_file_exclusive_read(source_path));
  std::array<SideFileEntry, 3> side_files;
  for (std::size_t i = 0; i < kSideFileSuffixes.size(); ++i) {
    side_files[i].path = source_path + std::string(kSideFileSuffixes[i]);
    auto side = open_file_exclusive_read(side_files[i].path);
    if (side) {
      side_files[i].file.emplace(std::move(*side));
    } else if (side.error() != PlatformError::NotFound) {
      return storage_error(side.error());
    }
  }
  BW_TRY_STATUS(check_deadline_or_cancel(deadline));

  const std::string destination(destination_folder);
  if (!is_safe_absolute_path(destination)) return storage_error(StorageErrorKind::InvalidRequest);
  if (::mkdir(destination.c_str(), 0700) != 0) return storage_write_failure(errno);
  BW_TRY_AS(storage_error, auto&& copy_dir, bind_directory_path(destination));
  BW_TRY_AS(storage_error, auto&& copy_path, join_child_name(copy_dir.final_path(), kCustomerDatabaseName));

  std::uint64_t copied = 0;
  {
    // Held until every byte is copied; dropped before any descriptor of the
    // source is closed, so no lock it holds is lost early. A closed
    // write-ahead-log source (no log, no shared-memory file) is copied
    // without one: a reader would create both beside the source, and any
    // writer that starts meanwhile must create them too, which the recheck
    // at the end finds.
    const bool closed_wal = header_says_wal(shared) && !side_files[0].file && !side_files[1].file;
    auto reader = closed_wal ? ProfileResult<SourceReader>(profile_error(ProfileErrorKind::Unsupported))
                             : hold_source_for_reading(source_path);
    std::optional<CopyProgressGuard> guard;
    if (reader) guard.emplace(reader->connection, deadline);
    const bool hot_journal = !reader && reader.error().kind != ProfileErrorKind::InUse && side_files[2].file;
    if (!reader && !hot_journal && !closed_wal) return profile_failure(deadline, reader.error());
    if (reader && reader->journal_mode == "wal") {
      BW_TRY_STATUS(backup_copy(reader->connection, copy_path, byte_budget, deadline, copied));
    } else {
      // A rollback-journal source, held by the reader's shared lock; one
      // whose journal still has to be rolled back has no live writer (a
      // writer would answer busy) and is copied with its journal, which the
      // copy rolls back.
      BW_TRY(auto&& done, copy_held_file_bounded(shared, copy_path, byte_budget, deadline));
      copied = done;
      for (std::size_t i = 0; i < side_files.size(); ++i) {
        if (!side_files[i].file) continue;
        if (copied > byte_budget) return limit(copied + 1, byte_budget);
        auto side = copy_held_file_bounded(*side_files[i].file, copy_path + std::string(kSideFileSuffixes[i]),
                                           byte_budget - copied, deadline);
        if (!side) {
          if (side.error().kind == StorageErrorKind::Limit) return limit(copied + side.error().needed, byte_budget);
          return Err{side.error()};
        }
        if (copied + *side < copied) return storage_error(StorageErrorKind::Changed);
        copied += *side;
      }
    }
    guard.reset();
  }

  BW_TRY_STATUS(normalise_copy(copy_path, deadline));
  BW_TRY_AS(storage_error, auto&& copy_file, open_file_shared_read(copy_path));
  if (!same_file(shared, held)) return storage_error(StorageErrorKind::Changed);
  BW_TRY_AS(storage_error, auto&& connection, open_customer_connection(copy_path));

  CopyWorkingSet working_set{std::move(held), std::move(side_files), std::move(copy_dir), std::move(copy_file),
                             copied};
  CopiedProfileStore store(std::move(working_set),
                           CustomerDatabase(std::move(source_dir), std::move(shared), std::move(connection)));
  BW_TRY_STATUS(recheck_copied_store(store));
  return store;
}

StorageStatus recheck_working_set(CopyWorkingSet& set) {
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(set.source));
  for (SideFileEntry& side : set.side_files) {
    if (side.file) {
      BW_TRY_STATUS_AS(storage_error, recheck_bound_file(*side.file));
    } else if (!path_absent(side.path)) {
      return storage_error(StorageErrorKind::Changed);
    }
  }
  BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(set.copy_folder));
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(set.copy));
  return Ok<StorageError>();
}

StorageStatus recheck_copied_store(CopiedProfileStore& store) {
  BW_TRY_STATUS(recheck_customer_database(store.database()));
  if (!same_file(store.working_set().source, store.database().file())) return storage_error(StorageErrorKind::Changed);
  return recheck_working_set(store.working_set());
}

}  // namespace bw
