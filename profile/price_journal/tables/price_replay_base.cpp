/*
 * Keeps one replay's state in the connection's row change log, stamped with the counters that held
 * when it was marked, so that a later replay can continue from it. Marking fills in the stamp,
 * keeping places the base in the log's reader slot, settling clears its write flag after a commit,
 * and taking empties the slot.
 */
#include "profile/price_journal/tables/price_replay_base.h"

#include <atomic>
#include <utility>

#include "profile/sqlite/connection_change_mark.h"

namespace bw {
namespace {

// Shared by all connections: raising it makes every base marked earlier fail the comparison when
// it is taken.
std::atomic<std::uint64_t> g_epoch{1};

}  // namespace

bool mark_price_replay_base(SqliteConnection& connection, PriceReplayBase& base) {
  const RowChangeLog* log = connection.row_changes();
  if (log == nullptr) return false;
  // The log's numbers first: a change made between the two readings then
  // shows as a count the log does not match, never as an unseen one.
  base.change_number = log->last_number();
  base.rollbacks = log->rollbacks();
  base.commits = log->commits();
  base.doubts = log->doubts();
  auto mark = read_connection_change_mark(connection);
  if (!mark) return false;
  base.connection_serial = mark->connection_serial;
  base.data_version = mark->data_version;
  base.schema_version = mark->schema_version;
  base.total_changes = mark->total_changes;
  base.inside_write = connection.in_write_transaction();
  base.epoch = g_epoch.load(std::memory_order_acquire);
  return true;
}

void keep_price_replay_base(SqliteConnection& connection, std::unique_ptr<PriceReplayBase> base) {
  RowChangeLog* log = connection.row_changes();
  // A base marked on another connection is dropped here, since its counters say nothing about this
  // one.
  if (log == nullptr || base == nullptr || base->connection_serial != connection.serial()) return;
  log->reader_state() = std::shared_ptr<PriceReplayBase>(std::move(base));
}

std::unique_ptr<PriceReplayBase> take_price_replay_base(SqliteConnection& connection) {
  RowChangeLog* log = connection.row_changes();
  if (log == nullptr) return nullptr;
  // The slot is emptied whatever the tests below decide, so a base that was taken must be kept
  // again before it can be reused.
  auto kept = std::static_pointer_cast<PriceReplayBase>(std::exchange(log->reader_state(), nullptr));
  // The contents are moved out below, so another holder of the same base would be left with an
  // emptied one.
  if (kept == nullptr || kept.use_count() != 1 || kept->connection_serial != connection.serial() ||
      kept->epoch != g_epoch.load(std::memory_order_acquire)) {
    return nullptr;
  }
  return std::make_unique<PriceReplayBase>(std::move(*kept));
}

void settle_price_replay_base(SqliteConnection& connection) {
  RowChangeLog* log = connection.row_changes();
  if (log == nullptr || log->reader_state() == nullptr) return;
  auto* base = static_cast<PriceReplayBase*>(log->reader_state().get());
  // No write open now, a commit and no rollback since the keep: the write
  // it was kept in committed.
  if (base->inside_write && base->rollbacks == log->rollbacks() && log->commits() > base->commits &&
      !connection.in_write_transaction()) {
    base->inside_write = false;
  }
}

bool price_replay_base_unsettled(SqliteConnection& connection, const PriceReplayBase& base) {
  // True until settle_price_replay_base has seen the commit, and it stays true after a rollback.
  return base.inside_write && !connection.in_write_transaction();
}

void forget_price_replay_bases() { g_epoch.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace bw
