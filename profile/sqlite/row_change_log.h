#pragma once
// Every row a connection inserts, updates or deletes, as SQLite's update
// hook reports it, numbered in order, with counts of the commits and the
// rollbacks the connection ran. A reader that kept what it verified at one
// number can then ask which rows changed since, and trust the answer only
// when the connection's own change count grew by exactly as many rows as
// the hook reported (a change the hook does not see, such as a table
// without rowid, leaves the two apart), no rollback came in between and no
// doubt was counted. What the update hook cannot report is counted as a
// doubt through the pre-update hook: a row deleted to make room for an
// INSERT OR REPLACE (neither reported nor counted by SQLite) and an UPDATE
// that moves a row to another rowid (reported under its new rowid only).
// A ROLLBACK TO a savepoint, which no rollback hook reports, is counted as
// a rollback from the statement trace. The log keeps the most recent
// changes only; older ones are given up as unknown, never as unchanged.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace bw {

struct LoggedRowChange {
  std::uint64_t number = 0;  // 1 for the connection's first change
  int operation = 0;         // SQLITE_INSERT, SQLITE_UPDATE or SQLITE_DELETE
  std::string table;
  std::int64_t rowid = 0;
};

class RowChangeLog {
 public:
  static constexpr std::size_t kMaxKept = 16'384;

  RowChangeLog() = default;
  RowChangeLog(const RowChangeLog&) = delete;
  RowChangeLog& operator=(const RowChangeLog&) = delete;

  // Installs the hooks and the statement trace on `db`; the log must
  // outlive the connection's use.
  void install(sqlite3* db);

  // The number of the last change reported (0 before any).
  std::uint64_t last_number() const;
  // Transactions and savepoints rolled back after a change not yet
  // committed: what was read since that change may be undone. (A read
  // transaction rolled back undoes nothing and is not counted.)
  std::uint64_t rollbacks() const;
  // Transactions committed.
  std::uint64_t commits() const;
  // Changes outside the main database, that could not be kept, or that the
  // update hook does not report: a reader never trusts the log across one.
  std::uint64_t doubts() const;
  // The changes numbered after `number`, in order; false when some of them
  // are no longer kept.
  bool changes_since(std::uint64_t number, std::vector<LoggedRowChange>& out) const;

  // What a reader of these changes keeps about this connection: freed with
  // the connection, used only on the thread that uses the connection.
  std::shared_ptr<void>& reader_state() { return reader_state_; }
  // The same for the pricing table's anchor check.
  std::shared_ptr<void>& pricing_state() { return pricing_state_; }

 private:
  friend class RowChangeLogTestPeer;
  static void on_update(void* self, int operation, const char* database, const char* table, long long rowid);
  static void on_preupdate(void* self, sqlite3* db, int operation, const char* database, const char* table,
                           long long old_rowid, long long new_rowid);
  static void on_rollback(void* self);
  static int on_commit(void* self);
  static int on_trace(unsigned type, void* self, void* statement, void* text);

  mutable std::mutex mutex_;
  std::deque<LoggedRowChange> kept_;
  std::uint64_t last_ = 0;
  std::uint64_t rollbacks_ = 0;
  std::uint64_t commits_ = 0;
  std::uint64_t doubts_ = 0;
  // Deletes the pre-update hook announced and the update hook reported:
  // apart, a row went that no reader was told of.
  std::uint64_t deletes_announced_ = 0;
  std::uint64_t deletes_reported_ = 0;
  bool uncommitted_ = false;     // a change since the last commit or rollback
  bool commit_pending_ = false;  // a commit hook and no statement since
  // Told the text of every statement the connection starts to run: the
  // trace is the log's own, and a benchmark counting statements listens.
  std::function<void(std::string_view)> observer_;
  std::shared_ptr<void> reader_state_;
  std::shared_ptr<void> pricing_state_;
};

// Whether a statement's text is a ROLLBACK (of a transaction or to a
// savepoint), leading blanks and comments skipped.
bool statement_is_rollback(std::string_view text);

}  // namespace bw
