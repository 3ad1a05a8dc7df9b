#include "profile/sqlite/row_change_log.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace bw {

void RowChangeLog::install(sqlite3* db) {
  (void)sqlite3_update_hook(db, &RowChangeLog::on_update, this);
  (void)sqlite3_rollback_hook(db, &RowChangeLog::on_rollback, this);
}

void RowChangeLog::on_update(void* self, int operation, const char* database, const char* table,
                             long long rowid) {
  auto* log = static_cast<RowChangeLog*>(self);
  std::lock_guard<std::mutex> hold(log->mutex_);
  ++log->last_;
  if (database == nullptr || table == nullptr || std::strcmp(database, "main") != 0) {
    ++log->doubts_;
    return;
  }
  try {
    if (log->kept_.size() >= kMaxKept) log->kept_.pop_front();
    log->kept_.push_back(LoggedRowChange{log->last_, operation, table, rowid});
  } catch (const std::bad_alloc&) {
    // A change that could not be kept is one nobody may skip.
    log->kept_.clear();
    ++log->doubts_;
  }
}

void RowChangeLog::on_rollback(void* self) {
  auto* log = static_cast<RowChangeLog*>(self);
  std::lock_guard<std::mutex> hold(log->mutex_);
  ++log->rollbacks_;
}

std::uint64_t RowChangeLog::rollbacks() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return rollbacks_;
}

std::uint64_t RowChangeLog::last_number() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return last_;
}

std::uint64_t RowChangeLog::doubts() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return doubts_;
}

bool RowChangeLog::changes_since(std::uint64_t number, std::vector<LoggedRowChange>& out) const {
  std::lock_guard<std::mutex> hold(mutex_);
  out.clear();
  if (number > last_) return false;
  if (number == last_) return true;
  // Every change after `number` must still be here, the first one included.
  if (kept_.empty() || kept_.front().number > number + 1 || kept_.back().number != last_) return false;
  // Kept in increasing number: only the changes asked for are visited, so
  // a reader that keeps up pays for what changed, not for the whole log.
  const auto first = std::partition_point(kept_.begin(), kept_.end(),
                                          [number](const LoggedRowChange& change) { return change.number <= number; });
  out.assign(first, kept_.end());
  return out.size() == last_ - number;
}

}  // namespace bw
