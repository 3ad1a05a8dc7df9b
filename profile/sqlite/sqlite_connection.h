#pragma once
// A SQLite connection that prepares each statement once, from a fixed text,
// and keeps it for the connection's life. Values only ever travel as bound
// parameters; no statement is assembled from data.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "profile/profile_error.h"
#include "profile/sqlite/row_change_log.h"
#include "profile/sqlite/sqlite_statement.h"
#include "profile/sqlite/statement_prepare.h"

struct sqlite3;
struct sqlite3_stmt;

namespace bw {

class SqliteConnection {
 public:
  // sqlite3_open_v2 with `flags`; the handle SQLite allocates for a failed
  // open is closed again.
  static ProfileResult<SqliteConnection> open(const std::string& path, int flags);

  SqliteConnection() = default;
  SqliteConnection(SqliteConnection&& other) noexcept;
  SqliteConnection& operator=(SqliteConnection&&) noexcept;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection();

  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }
  // Never repeats within the process (0 when closed): tells two
  // connections apart even when SQLite reuses a handle's address.
  std::uint64_t serial() const { return db_ != nullptr ? serial_ : 0; }
  // The rows this connection changed, as its hooks saw them (null when
  // closed).
  const RowChangeLog* row_changes() const { return db_ != nullptr ? row_log_.get() : nullptr; }
  RowChangeLog* row_changes() { return db_ != nullptr ? row_log_.get() : nullptr; }

  // The cached statement for `sql`, prepared on first use. `sql` must be one
  // of the program's fixed texts.
  ProfileResult<StatementUse> statement(std::string_view sql);
  // The change mark's two reads ("PRAGMA data_version", "PRAGMA
  // schema_version"), each prepared on first use and held apart from the
  // cache for the connection's life: the idle tick reads them every 100 ms,
  // where finding a text among the cached ones costs as much as the read.
  ProfileResult<StatementUse> data_version_statement();
  ProfileResult<StatementUse> schema_version_statement();
  // Runs a statement that yields no row (BEGIN, COMMIT, DDL, setting pragmas).
  ProfileStatus execute(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  long long changes() const;
  bool in_transaction() const;
  // Whether the main database holds a write transaction (false when closed).
  bool in_write_transaction() const;
  // How long a statement waits on another process's lock before it fails
  // as busy.
  ProfileStatus set_busy_timeout(int milliseconds);
  // Asks `handler` every `steps` virtual machine steps whether to stop the
  // running statement (a non-zero answer interrupts it); one handler at a
  // time, until cleared.
  void set_progress_handler(int steps, int (*handler)(void*), void* context);
  void clear_progress_handler();
  // Hands back the memory the page cache holds that it can let go.
  void release_memory();
  // Defensive mode on (no writes that could damage the file from SQL) and
  // the schema untrusted (no functions with side effects from views or
  // triggers), each read back to be sure it took.
  ProfileStatus harden();
  // Finalizes the cached statements and closes now, reporting a close that
  // SQLite refused; the connection is closed either way.
  ProfileStatus close_checked();

 private:
  void close() noexcept;
  // Every statement is finalized before its connection closes.
  void finalize_statements() noexcept;
  ProfileResult<StatementUse> held_statement(PreparedStatement& held, std::string_view sql);

  sqlite3* db_ = nullptr;
  std::uint64_t serial_ = 0;
  std::unique_ptr<RowChangeLog> row_log_;  // where the hooks write; stays put when moved
  std::map<std::string, PreparedStatement, std::less<>> cache_;
  PreparedStatement data_version_;
  PreparedStatement schema_version_;
};

// A transaction rolled back when it ends without a successful commit, so
// no failed transaction is ever left open.
class SqliteTransaction {
 public:
  // "BEGIN IMMEDIATE": a writer's, holding the write lock from the start.
  static ProfileResult<SqliteTransaction> begin_immediate(SqliteConnection& connection);
  // A deferred "BEGIN": its first read takes the shared lock, so every read
  // after it sees one state of the database.
  static ProfileResult<SqliteTransaction> begin_deferred(SqliteConnection& connection);
  SqliteTransaction(SqliteTransaction&& other) noexcept
      : connection_(other.connection_) {
    other.connection_ = nullptr;
  }
  SqliteTransaction& operator=(SqliteTransaction&&) = delete;
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  ~SqliteTransaction() { rollback(); }

  ProfileStatus commit();
  void rollback() noexcept;

 private:
  explicit SqliteTransaction(SqliteConnection& connection) : connection_(&connection) {}
  static ProfileResult<SqliteTransaction> begin_with(SqliteConnection& connection, std::string_view sql);
  SqliteConnection* connection_;
};

}  // namespace bw
