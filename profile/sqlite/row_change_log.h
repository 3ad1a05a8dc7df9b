#pragma once
// Every row a connection inserts, updates or deletes, as SQLite's update
// hook reports it, numbered in order, with a count of the rollbacks seen by
// its rollback hook. A reader that kept what it verified at one number can
// then ask which rows changed since, and trust the answer only when the
// connection's own change count grew by exactly as many rows as the hook
// reported (a change the hook does not see, such as a table emptied at
// once or a table without rowid, leaves the two apart) and no rollback
// came in between. The log keeps the most recent changes only; older ones
// are given up as unknown, never as unchanged.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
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

  // Installs both hooks on `db`; the log must outlive the connection's use.
  void install(sqlite3* db);

  // The number of the last change reported (0 before any).
  std::uint64_t last_number() const;
  // Transactions rolled back: what was read inside one may be undone.
  std::uint64_t rollbacks() const;
  // Changes outside the main database or that could not be kept: a
  // reader never trusts the log across one.
  std::uint64_t doubts() const;
  // The changes numbered after `number`, in order; false when some of them
  // are no longer kept.
  bool changes_since(std::uint64_t number, std::vector<LoggedRowChange>& out) const;

  // What a reader of these changes keeps about this connection: freed with
  // the connection, used only on the thread that uses the connection.
  std::shared_ptr<void>& reader_state() { return reader_state_; }

 private:
  static void on_update(void* self, int operation, const char* database, const char* table, long long rowid);
  static void on_rollback(void* self);

  mutable std::mutex mutex_;
  std::deque<LoggedRowChange> kept_;
  std::uint64_t last_ = 0;
  std::uint64_t rollbacks_ = 0;
  std::uint64_t doubts_ = 0;
  std::shared_ptr<void> reader_state_;
};

}  // namespace bw
