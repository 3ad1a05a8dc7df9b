/*
 * Owns a SQLite handle together with the statements prepared on it and the log of its row changes.
 * Statements are prepared on first use and lent out as StatementUse objects, which execute also
 * relies on. Both ways of closing finalize the statements before the handle goes.
 * SqliteTransaction drives BEGIN, COMMIT and ROLLBACK through execute, and keeps a pointer to the
 * connection for as long as it is active.
 */
#include "profile/sqlite/sqlite_connection.h"

#include <sqlite3.h>

#include <atomic>
#include <new>
#include <utility>

#include "profile/sqlite/file_errno_vfs.h"
#include "profile/sqlite/sqlite_error.h"

namespace bw {

ProfileResult<SqliteConnection> SqliteConnection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  // Every connection records the errno of its failed file calls.
  reset_file_errno();
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, file_errno_vfs_name());
  if (rc != SQLITE_OK) {
    // Asked before the close: a file that could not be made names its errno.
    const ProfileError failure = classify_connection_error(db, rc);
    // SQLite usually allocates a handle even when the open fails, and that handle must be closed
    // too.
    if (db != nullptr) (void)sqlite3_close_v2(db);
    return Err{failure};
  }
  // Until the SqliteConnection below takes `db`, no object owns it, so a failure here has to close
  // it by hand.
  std::unique_ptr<RowChangeLog> log(new (std::nothrow) RowChangeLog);
  if (log == nullptr) {
    (void)sqlite3_close_v2(db);
    return profile_error(ProfileErrorKind::Database);
  }
  log->install(db);
  // Starts at 1 because 0 stands for a closed connection. Relaxed order is enough: the numbers
  // only have to differ.
  static std::atomic<std::uint64_t> next_serial{1};
  SqliteConnection connection;
  connection.db_ = db;
  connection.row_log_ = std::move(log);
  connection.serial_ = next_serial.fetch_add(1, std::memory_order_relaxed);
  return connection;
}

// The source is left with a null handle and serial 0, so it answers as closed and its destructor
// closes nothing.
SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      serial_(std::exchange(other.serial_, 0)),
      row_log_(std::move(other.row_log_)),
      cache_(std::move(other.cache_)),
      data_version_(std::move(other.data_version_)),
      schema_version_(std::move(other.schema_version_)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  if (this != &other) {
    // Closes the old handle while row_log_ still holds its log; replacing the log first would free
    // it under hooks that are still installed.
    close();
    db_ = std::exchange(other.db_, nullptr);
    serial_ = std::exchange(other.serial_, 0);
    row_log_ = std::move(other.row_log_);
    cache_ = std::move(other.cache_);
    data_version_ = std::move(other.data_version_);
    schema_version_ = std::move(other.schema_version_);
  }
  return *this;
}

SqliteConnection::~SqliteConnection() { close(); }

void SqliteConnection::finalize_statements() noexcept {
  cache_.clear();
  data_version_.reset();
  schema_version_.reset();
}

void SqliteConnection::close() noexcept {
  finalize_statements();
  if (db_ != nullptr) (void)sqlite3_close_v2(std::exchange(db_, nullptr));
}

ProfileStatus SqliteConnection::close_checked() {
  finalize_statements();
  if (db_ == nullptr) return Ok<ProfileError>();
  sqlite3* db = std::exchange(db_, nullptr);
  reset_file_errno();
  // Unlike sqlite3_close_v2, sqlite3_close refuses with SQLITE_BUSY while a statement or backup on
  // the handle is unfinished, which is how the caller learns of it. A refused handle stays valid,
  // so it can still be classified and then passed to sqlite3_close_v2, which frees it once the
  // last user ends.
  const int rc = sqlite3_close(db);
  if (rc == SQLITE_OK) return Ok<ProfileError>();
  const ProfileError failure = classify_connection_error(db, rc);
  (void)sqlite3_close_v2(db);
  return Err{failure};
}

ProfileResult<StatementUse> SqliteConnection::statement(std::string_view sql) {
  if (db_ == nullptr) return profile_error(ProfileErrorKind::Database);
  // One text has one sqlite3_stmt. Two live uses of the same text would share it, and the first to
  // end would reset and unbind the other, so end one use before asking for the same text again.
  auto found = cache_.find(sql);
  if (found == cache_.end()) {
    BW_TRY(auto prepared, prepare_statement(db_, sql, SQLITE_PREPARE_PERSISTENT));
    found = cache_.emplace(std::string(sql), std::move(prepared)).first;
  }
  return StatementUse(found->second.get());
}

// Does what statement does, but keeps the result in `held`, a member of this connection, instead
// of the map.
ProfileResult<StatementUse> SqliteConnection::held_statement(PreparedStatement& held, std::string_view sql) {
  if (db_ == nullptr) return profile_error(ProfileErrorKind::Database);
  if (!held) {
    BW_TRY(auto prepared, prepare_statement(db_, sql, SQLITE_PREPARE_PERSISTENT));
    held = std::move(prepared);
  }
  return StatementUse(held.get());
}

ProfileResult<StatementUse> SqliteConnection::data_version_statement() {
  return held_statement(data_version_, "PRAGMA data_version");
}

ProfileResult<StatementUse> SqliteConnection::schema_version_statement() {
  return held_statement(schema_version_, "PRAGMA schema_version");
}

ProfileStatus SqliteConnection::execute(std::string_view sql) {
  BW_TRY(auto use, statement(sql));
  // A statement that does yield a row is reported as a Database error. `use` ends on return, which
  // resets the statement for its next run.
  return use.run();
}

long long SqliteConnection::changes() const {
  return db_ == nullptr ? 0 : static_cast<long long>(sqlite3_changes64(db_));
}

bool SqliteConnection::in_transaction() const {
  // Autocommit is off from BEGIN until COMMIT or ROLLBACK. SQLite may also roll back by itself
  // after some errors, which turns it on again.
  return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

bool SqliteConnection::in_write_transaction() const {
  // True at once after BEGIN IMMEDIATE, but after a plain BEGIN only once a statement writes.
  return db_ != nullptr && sqlite3_txn_state(db_, "main") == SQLITE_TXN_WRITE;
}

ProfileStatus SqliteConnection::set_busy_timeout(int milliseconds) {
  if (db_ == nullptr) return profile_error(ProfileErrorKind::Database);
  if (const int rc = sqlite3_busy_timeout(db_, milliseconds); rc != SQLITE_OK) return sqlite_failure(db_, rc);
  return Ok<ProfileError>();
}

void SqliteConnection::set_progress_handler(int steps, int (*handler)(void*), void* context) {
  if (db_ != nullptr) sqlite3_progress_handler(db_, steps, handler, context);
}

void SqliteConnection::clear_progress_handler() {
  if (db_ != nullptr) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

void SqliteConnection::release_memory() {
  if (db_ != nullptr) (void)sqlite3_db_release_memory(db_);
}

ProfileStatus SqliteConnection::harden() {
  if (db_ == nullptr) return profile_error(ProfileErrorKind::Database);
  // Starts at the opposite of the wanted value, as `trusted` does below, so a call that wrote
  // nothing back would count as a failure.
  int defensive = 0;
  if (sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive) != SQLITE_OK || defensive != 1) {
    return profile_error(ProfileErrorKind::Database);
  }
  int trusted = 1;
  if (sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &trusted) != SQLITE_OK || trusted != 0) {
    return profile_error(ProfileErrorKind::Database);
  }
  return Ok<ProfileError>();
}

ProfileResult<SqliteTransaction> SqliteTransaction::begin_immediate(SqliteConnection& connection) {
  return begin_with(connection, "BEGIN IMMEDIATE");
}

ProfileResult<SqliteTransaction> SqliteTransaction::begin_deferred(SqliteConnection& connection) {
  return begin_with(connection, "BEGIN");
}

ProfileResult<SqliteTransaction> SqliteTransaction::begin_with(SqliteConnection& connection, std::string_view sql) {
  auto begun = connection.execute(sql);
  if (!begun) {
    // A BEGIN that failed part-way leaves nothing open; make sure of it.
    if (connection.in_transaction()) (void)connection.execute("ROLLBACK");
    return Err{begun.error()};
  }
  // The transaction stores the connection's address, so the connection must not be moved or
  // destroyed before the transaction ends.
  return SqliteTransaction(connection);
}

ProfileStatus SqliteTransaction::commit() {
  if (connection_ == nullptr) return profile_error(ProfileErrorKind::Database);
  auto committed = connection_->execute("COMMIT");
  if (!committed) {
    // A COMMIT that fails, as busy for example, can leave the transaction open. The caller gets
    // the COMMIT's error, not the rollback's.
    rollback();
    return committed;
  }
  // Makes the destructor's rollback do nothing and a second commit fail.
  connection_ = nullptr;
  return Ok<ProfileError>();
}

void SqliteTransaction::rollback() noexcept {
  if (connection_ == nullptr) return;
  SqliteConnection* connection = std::exchange(connection_, nullptr);
  // If SQLite has already rolled back by itself, a ROLLBACK here would only fail.
  if (connection->in_transaction()) (void)connection->execute("ROLLBACK");
}

}  // namespace bw
