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
  if (auto set = connection.set_busy_timeout(kBusyTimeoutMs); !set) return set;
  // Sorts and temporary indexes (the journal replay's ORDER BY) stay in
  // memory rather than spilling to a temporary file.
  for (std::string_view pragma : {"PRAGMA trusted_schema=0", "PRAGMA foreign_keys=1", "PRAGMA synchronous=FULL",
                                  "PRAGMA temp_store=MEMORY"}) {
    if (auto set = connection.execute(pragma); !set) return set;
  }
  // A store in another journal mode is refused before any lock is taken, and
  // never converted.
  if (auto mode = expect_text(read_journal_mode(connection), "delete"); !mode) return mode;
  if (auto normal = expect_text(read_locking_mode(connection), "normal"); !normal) return normal;
  // In exclusive mode the journal file stays after each commit (its header
  // zeroed and synced, see below); without a limit it keeps the size of the
  // largest transaction ever run, a rotation's among them.
  auto limit = pragma_integer(connection, "PRAGMA journal_size_limit=1048576");
  if (!limit) return Err{limit.error()};
  if (*limit != kJournalSizeLimitBytes) return profile_error(ProfileErrorKind::Unsupported);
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
  if (auto begun = connection.execute("BEGIN EXCLUSIVE"); !begun) return begun;
  if (auto mode = expect_text(set_locking_mode_exclusive(connection), "exclusive"); !mode) return mode;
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

  auto opened = SqliteConnection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!opened) return Err{opened.error()};
  SqliteConnection connection = std::move(*opened);
  if (auto set = run_opening_pragmas(connection); !set) return Err{set.error()};
  if (auto locked = take_exclusive_lock(connection); !locked) return Err{locked.error()};
  // An open transaction, or a lock mode that did not stick, is refused by the
  // confirmation that every later transaction runs as well.
  if (connection.in_transaction()) return profile_error(ProfileErrorKind::Revoked);
  auto mode = read_locking_mode(connection);
  if (!mode || !*mode || **mode != "exclusive") return profile_error(ProfileErrorKind::Revoked);
  return connection;
}

StorageResult<CustomerDatabase> open_customer_database(std::string_view folder_path) {
  auto directory = bind_directory_path(folder_path);
  if (!directory) return storage_error(directory.error());
  auto file = bind_customer_file(*directory);
  if (!file) return storage_error(file.error());
  return open_bound_customer_database(std::move(*directory), std::move(*file));
}

StorageResult<CustomerDatabase> open_bound_customer_database(BoundDirectory directory, BoundFile file) {
  auto connection = open_customer_connection(file.path());
  if (!connection) return storage_error(connection.error());
  CustomerDatabase database(std::move(directory), std::move(file), std::move(*connection));
  if (auto checked = recheck_customer_database(database); !checked) return Err{checked.error()};
  return database;
}

StorageResult<CustomerDatabase> open_verified_customer_database(std::string_view folder_path) {
  auto database = open_customer_database(folder_path);
  if (!database) return database;
  auto schema = verify_customer_schema(database->connection(), false);
  if (!schema) {
    distrust_on_failure(*database, schema.error());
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
  if (auto folder = recheck_bound_directory(database.directory()); !folder) return storage_error(folder.error());
  if (auto file = recheck_bound_file(database.file()); !file) return storage_error(file.error());

  // The name must still lead to the bound file. O_PATH: closing this
  // descriptor leaves SQLite's locks in place, which a real open would not.
  const int raw = ::openat(database.directory().handle(), std::string(kCustomerDatabaseName).c_str(),
                           O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) return storage_error(platform_error_from_errno(errno));
  UniqueFd named(raw);
  auto identity = read_any_handle_identity(named.get());
  if (!identity) return storage_error(identity.error());
  if (identity->volume_serial != database.file().volume_serial() ||
      identity->file_index != database.file().file_index()) {
    return storage_error(StorageErrorKind::Changed);
  }
  if (auto locked = confirm_exclusive_lock(database); !locked) return storage_error(locked.error());
  return Ok<StorageError>();
}

void distrust_on_failure(CustomerDatabase& database, ProfileError error) {
  if (error.kind == ProfileErrorKind::Database || error.kind == ProfileErrorKind::Io ||
      error.kind == ProfileErrorKind::InUse) {
    database.distrust();
  }
}

}  // namespace bw
