#include "profile/sqlite/row_change_log.h"

// The pre-update hook is declared only under this option; Debian's
// libsqlite3 is built with it.
#ifndef SQLITE_ENABLE_PREUPDATE_HOOK
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#endif
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <utility>

namespace bw {

void RowChangeLog::install(sqlite3* db) {
  (void)sqlite3_update_hook(db, &RowChangeLog::on_update, this);
  (void)sqlite3_preupdate_hook(db, &RowChangeLog::on_preupdate, this);
  (void)sqlite3_rollback_hook(db, &RowChangeLog::on_rollback, this);
  (void)sqlite3_commit_hook(db, &RowChangeLog::on_commit, this);
  if (sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &RowChangeLog::on_trace, this) != SQLITE_OK) {
    // Without the trace a savepoint rolled back would go unseen.
    std::lock_guard<std::mutex> hold(mutex_);
    ++doubts_;
  }
}

void RowChangeLog::on_update(void* self, int operation, const char* database, const char* table,
                             long long rowid) {
  auto* log = static_cast<RowChangeLog*>(self);
  std::lock_guard<std::mutex> hold(log->mutex_);
  ++log->last_;
  log->uncommitted_ = true;
  if (operation == SQLITE_DELETE) ++log->deletes_reported_;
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

void RowChangeLog::on_preupdate(void* self, sqlite3*, int operation, const char*, const char*, long long old_rowid,
                                long long new_rowid) {
  auto* log = static_cast<RowChangeLog*>(self);
  std::lock_guard<std::mutex> hold(log->mutex_);
  log->uncommitted_ = true;
  if (operation == SQLITE_DELETE) ++log->deletes_announced_;
  // The update hook names the row where it ends up, never where it was.
  if (operation == SQLITE_UPDATE && old_rowid != new_rowid) ++log->doubts_;
}

void RowChangeLog::on_rollback(void* self) {
  auto* log = static_cast<RowChangeLog*>(self);
  std::lock_guard<std::mutex> hold(log->mutex_);
  // Right after a commit hook, without a statement between, it is that
  // commit that failed.
  if (log->uncommitted_ || log->commit_pending_) ++log->rollbacks_;
  log->uncommitted_ = false;
  log->commit_pending_ = false;
}

int RowChangeLog::on_commit(void* self) {
  auto* log = static_cast<RowChangeLog*>(self);
  std::lock_guard<std::mutex> hold(log->mutex_);
  ++log->commits_;
  log->uncommitted_ = false;
  log->commit_pending_ = true;
  return 0;  // the commit goes ahead
}

int RowChangeLog::on_trace(unsigned type, void* self, void*, void* text) {
  if (type != SQLITE_TRACE_STMT || text == nullptr) return 0;
  auto* log = static_cast<RowChangeLog*>(self);
  const std::string_view sql(static_cast<const char*>(text));
  std::function<void(std::string_view)> observer;
  {
    std::lock_guard<std::mutex> hold(log->mutex_);
    // Counted as it starts: a read after it may already see rows undone.
    log->commit_pending_ = false;
    if (log->uncommitted_ && statement_is_rollback(sql)) ++log->rollbacks_;
    observer = log->observer_;
  }
  if (observer) observer(sql);
  return 0;
}

std::uint64_t RowChangeLog::rollbacks() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return rollbacks_;
}

std::uint64_t RowChangeLog::commits() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return commits_;
}

std::uint64_t RowChangeLog::last_number() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return last_;
}

std::uint64_t RowChangeLog::doubts() const {
  std::lock_guard<std::mutex> hold(mutex_);
  // Between statements every delete announced was reported, unless SQLite
  // removed the row itself (a REPLACE).
  const std::uint64_t unreported =
      deletes_announced_ > deletes_reported_ ? deletes_announced_ - deletes_reported_ : 0;
  return doubts_ + unreported;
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

bool statement_is_rollback(std::string_view text) {
  std::size_t i = 0;
  for (;;) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
    if (text.substr(i, 2) == "--") {
      const std::size_t end = text.find('\n', i);
      if (end == std::string_view::npos) return false;
      i = end + 1;
    } else if (text.substr(i, 2) == "/*") {
      const std::size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) return false;
      i = end + 2;
    } else {
      break;
    }
  }
  constexpr std::string_view kWord = "ROLLBACK";
  if (text.size() - i < kWord.size()) return false;
  for (std::size_t k = 0; k < kWord.size(); ++k) {
    if (std::toupper(static_cast<unsigned char>(text[i + k])) != kWord[k]) return false;
  }
  return true;
}

}  // namespace bw
