#include "profile/store/database/customer_database.h"

#include <fcntl.h>
#include <cerrno>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/file_binding.h"
#include "platform/files/unique_fd.h"
#include "platform/paths/errno_kind.h"
#include "profile/store/schema/customer_schema.h"
#include "profile/store/schema/profile_statements.h"

namespace bw {
namespace {

constexpr int kBusyTimeoutMs = 500;
constexpr std::int64_t kJournalSizeLimitBytes = 1 << 20;

// The single text a pragma query must answer; another text is Unsupported.
ProfileStatus expect_text(const RowResult<std::string>& answer, std::string_view wanted) {
  if (!answer) return Err{answer.error()};
  if (!*answer) return profile_error(ProfileErrorKind::Database);
  if (**answer != wanted) return profile_error(ProfileErrorKind::Unsupported);
  return Ok<ProfileError>();
}

RowResult<std::string> read_locking_mode(SqliteConnection& connection) {
  return first_row(connection, "PRAGMA main.locking_mode", [](StatementUse& use) { return use.text_column(0); });
}

ProfileStatus run_opening_pragmas(SqliteConnection& connection) {
  BW_TRY_STATUS(connection.set_busy_timeout(kBusyTimeoutMs));
  // Sorts and temporary indexes (the journal replay's ORDER BY) stay in
  // memory rather than spilling to a temporary file.
  for (std::string_view pragma : {"PRAGMA trusted_schema=0", "PRAGMA foreign_keys=1", "PRAGMA synchronous=FULL",
                                  "PRAGMA temp_store=MEMORY"}) {
    BW_TRY_STATUS(connection.execute(pragma));
  }
  // A store in another journal mode is refused before any lock is taken, and
  // never converted.
  BW_TRY_STATUS(expect_text(read_journal_mode(connection), "delete"));
  BW_TRY_STATUS(expect_text(read_locking_mode(connection), "normal"));
  // In exclusive mode the journal file stays after each commit (its header
  // zeroed and synced, see below); without a limit it keeps the size of the
  // largest transaction ever run, a rotation's among them.
  BW_TRY(auto limit, pragma_integer(connection, "PRAGMA journal_size_limit=1048576"));
  if (limit != kJournalSizeLimitBytes) return profile_error(ProfileErrorKind::Unsupported);
  return Ok<ProfileError>();
}

// Exclusive locking mode keeps the lock that BEGIN EXCLUSIVE took after the
// COMMIT, until the connection is closed.
//
// The store's commits are durable on power loss only because of this mode.
// The journal mode is DELETE and synchronous is FULL: in normal locking mode
// a commit ends by unlinking the journal, and SQLite syncs the folder after
// that unlink only at synchronous=EXTRA, so a power loss could bring the
// journal back as a hot journal that rolls the commit back. In exclusive
// mode SQLite keeps the journal and ends each commit by zeroing its header
// and syncing the journal file itself, which needs no folder sync.
ProfileStatus take_exclusive_lock(SqliteConnection& connection) {
  BW_TRY_STATUS(connection.execute("BEGIN EXCLUSIVE"));
  BW_TRY_STATUS(expect_text(set_locking_mode_exclusive(connection), "exclusive"));
  return connection.execute("COMMIT");
}


// customer.sqlite3 in the bound folder, held through an O_PATH descriptor:
// this process may give up such a descriptor at any time (a failed second
// open, for one) without dropping the lock another connection holds.
PlatformResult<BoundFile> bind_customer_file(const BoundDirectory& directory) {
  const int raw = ::openat(directory.handle(), std::string(kCustomerDatabaseName).c_str(),
                           O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) return Err{platform_error_from_errno(errno)};
  return bind_open_file(UniqueFd(raw));
}

}  // namespace

ProfileResult<SqliteConnection> open_customer_connection(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return profile_error(ProfileErrorKind::Missing);
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return profile_error(ProfileErrorKind::Unsupported);
  if (path.find('\0') != std::string::npos) return profile_error(ProfileErrorKind::Database);

  BW_TRY(auto opened, SqliteConnection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
  SqliteConnection connection = std::move(opened);
  BW_TRY_STATUS(run_opening_pragmas(connection));
  BW_TRY_STATUS(take_exclusive_lock(connection));
  // An open transaction, or a lock mode that did not stick, is refused by the
  // confirmation that every later transaction runs as well.
  if (connection.in_transaction()) return profile_error(ProfileErrorKind::Revoked);
  auto mode = read_locking_mode(connection);
  if (!mode || !*mode || **mode != "exclusive") return profile_error(ProfileErrorKind::Revoked);
  return connection;
}

StorageResult<CustomerDatabase> open_customer_database(std::string_view folder_path) {
  BW_TRY_AS(storage_error, auto directory, bind_directory_path(folder_path));
  BW_TRY_AS(storage_error, auto file, bind_customer_file(directory));
  return open_bound_customer_database(std::move(directory), std::move(file));
}

StorageResult<CustomerDatabase> open_bound_customer_database(BoundDirectory directory, BoundFile file) {
  BW_TRY_AS(storage_error, auto connection, open_customer_connection(file.path()));
  CustomerDatabase database(std::move(directory), std::move(file), std::move(connection));
  BW_TRY_STATUS(recheck_customer_database(database));
  return database;
}

StorageResult<CustomerDatabase> open_verified_customer_database(std::string_view folder_path) {
  BW_TRY(auto database, open_customer_database(folder_path));
  auto schema = verify_customer_schema(database.connection(), false);
  if (!schema) {
    distrust_on_failure(database, schema.error());
    return storage_error(schema.error());
  }
  return database;
}

ProfileStatus confirm_exclusive_lock(CustomerDatabase& database) {
  if (!database.trusted()) return profile_error(ProfileErrorKind::Revoked);
  SqliteConnection& connection = database.connection();
  auto mode = read_locking_mode(connection);
  const bool autocommit = !connection.in_transaction();
  if (!mode || !*mode || !autocommit || **mode != "exclusive") {
    database.distrust();
    return profile_error(ProfileErrorKind::Revoked);
  }
  return Ok<ProfileError>();
}

StorageStatus recheck_customer_database(CustomerDatabase& database) {
  BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(database.directory()));
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(database.file()));

  // The name must still lead to the bound file. O_PATH: closing this
  // descriptor leaves SQLite's locks in place, which a real open would not.
  const int raw = ::openat(database.directory().handle(), std::string(kCustomerDatabaseName).c_str(),
                           O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) return storage_error(platform_error_from_errno(errno));
  UniqueFd named(raw);
  BW_TRY_AS(storage_error, auto identity, read_any_handle_identity(named.get()));
  if (identity.volume_serial != database.file().volume_serial() ||
      identity.file_index != database.file().file_index()) {
    return storage_error(StorageErrorKind::Changed);
  }
  BW_TRY_STATUS_AS(storage_error, confirm_exclusive_lock(database));
  return Ok<StorageError>();
}

void distrust_on_failure(CustomerDatabase& database, ProfileError error) {
  if (error.kind == ProfileErrorKind::Database || error.kind == ProfileErrorKind::Io ||
      error.kind == ProfileErrorKind::InUse) {
    database.distrust();
  }
}

}  // namespace bw
