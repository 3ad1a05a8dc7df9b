// The replay of a store too large for the memo: one read of every row, each
// checked on the helpers while the next is read.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "profile/price_journal/tables/check_pipeline.h"
#include "profile/price_journal/tables/price_replay_base.h"
#include "profile/price_journal/tables/price_replay_frame.h"
#include "profile/price_journal/tables/price_table_rows.h"
#include "profile/price_journal/tables/price_tables_detail.h"
#include "profile/price_journal/tables/price_tables_sql.h"
#include "profile/price_journal/tables/verification_counters.h"

namespace bw {

using price_tables_detail::blob_text;
using price_tables_detail::check_head;
using price_tables_detail::keep_full_base;
using price_tables_detail::kPipelinedEntries;
using price_tables_detail::kPipelinedRows;
using price_tables_detail::kRowBatch;
using price_tables_detail::prepared;
using price_tables_detail::read_row;
using price_tables_detail::replay_in_one_pass;
using price_tables_detail::verify_journal_into;

namespace price_tables_detail {

namespace {

// What one pass holds while its checks run on the helpers. The deques keep
// each item where its check writes; the pipeline, declared after them, is
// joined before they go.
struct OnePassChecks {
  explicit OnePassChecks(PriceReplayFrame* replay_frame) : frame(replay_frame) {}

  PriceReplayFrame* frame;
  std::deque<price_rows::FramedRowCheck> row_checks;
  std::deque<price_rows::FramedEntryCheck> entry_checks;
  ReplayCheckPipeline pipeline{replay_pipeline_helpers()};
  std::vector<PriceReplayBase::RowFacts> facts;
};

// Hands the items from `queued` to the end of `items` to the helpers as
// one piece of work: the items themselves, not the deque, which this
// thread grows meanwhile.
template <class Item, class Check>
void queue_checks(ReplayCheckPipeline& pipeline, std::deque<Item>& items, std::size_t& queued, Check check) {
  const std::size_t from = queued;
  const std::size_t to = items.size();
  if (from == to) return;
  std::vector<Item*> batch;
  for (std::size_t i = from; i < to; ++i) batch.push_back(&items[i]);
  pipeline.submit([batch = std::move(batch), check] {
    for (auto* item : batch) check(*item);
  });
  queued = to;
}

// Where the pass stands in the table: the last key read and the cell bytes
// so far.
struct RowOrder {
  std::string last_id;
  std::uint64_t cell_bytes = 0;
};

// The facts of the row just read: its generation one of the store's, its
// key above the one before (the table's order is the replay's) and the pass
// still within the replay's bounds; nothing otherwise.
std::optional<PriceReplayBase::RowFacts> admit_row(const StatementUse& s, const PriceExecutionRow& row,
                                                   std::uint64_t store_generation,
                                                   const std::vector<PriceReplayBase::RowFacts>& facts,
                                                   RowOrder& order) {
  if (s.column_kind(price_sql::kRowGenerationColumn) != StatementUse::ColumnKind::Integer) return std::nullopt;
  auto created = s.int64_column(price_sql::kRowGenerationColumn);
  auto rowid = s.int64_column(price_sql::kRowRowidColumn);
  if (!created.ok() || !rowid.ok() || *created < 1 || static_cast<std::uint64_t>(*created) > store_generation) {
    return std::nullopt;
  }
  if (!facts.empty() &&
      !(std::tie(facts.back().created_generation, order.last_id) < std::tie(*created, row.execution_id))) {
    return std::nullopt;
  }
  order.last_id = row.execution_id;
  std::uint64_t bytes = row.prepared.size();
  for (const auto& cell : row.later) bytes += cell ? cell->size() : 0;
  order.cell_bytes += bytes;
  if (facts.size() >= kMaxPriceExecutions || order.cell_bytes > kMaxPriceTableBytes) return std::nullopt;
  return PriceReplayBase::RowFacts{*rowid, *created, bytes};
}

// Every row in table order, each queued for its check as it is read; false
// at the first row that does not hold.
bool read_rows(SqliteConnection& connection, const PriceJournalSnapshot& snapshot,
               const InstallationVerifier& verifier, OnePassChecks& checks) {
  auto s = prepared(connection, price_sql::kReplayRowsWithFacts, 0);
  if (!s.ok()) return false;
  count_full_row_read();
  RowOrder order;
  std::size_t queued = 0;
  PriceReplayFrame* frame = checks.frame;
  const auto check_row = [&verifier, frame](price_rows::FramedRowCheck& item) {
    price_rows::check_framed_row(item, verifier, frame);
  };
  for (;;) {
    auto step = s->step();
    if (!step.ok()) return false;
    if (!*step) break;
    auto row = read_row(*s);
    if (!row.ok()) return false;
    auto facts = admit_row(*s, *row, snapshot.store_generation, checks.facts, order);
    if (!facts) return false;
    checks.facts.push_back(*facts);
    checks.row_checks.emplace_back().row = std::move(row).value();
    if (checks.row_checks.size() - queued >= kPipelinedRows) {
      queue_checks(checks.pipeline, checks.row_checks, queued, check_row);
    }
    // No more rows wait unchecked than a batch replay holds: past that,
    // this thread checks some itself before it reads on.
    while (checks.pipeline.waiting() * kPipelinedRows > kRowBatch && checks.pipeline.help()) {
    }
  }
  queue_checks(checks.pipeline, checks.row_checks, queued, check_row);
  return true;
}

// A frame that holds no entry yet (the first replay in this process): the
// entries are read here as the journal check reads them and decoded on the
// helpers while the last rows are checked, for that check to find in the
// frame. One that fails to read or decode is simply not kept, and the
// journal check meets it in its place. A frame carried from the last replay
// knows them already.
void read_entries_into_frame(SqliteConnection& connection, const InstallationVerifier& verifier,
                             OnePassChecks& checks) {
  PriceReplayFrame* frame = checks.frame;
  if (frame == nullptr || frame->holds_entries()) return;
  auto s = prepared(connection, price_sql::kJournalRows, 0);
  if (!s.ok()) return;
  std::size_t queued = 0;
  const auto check_entry = [&verifier, frame](price_rows::FramedEntryCheck& item) {
    price_rows::check_framed_entry(item, verifier, frame);
  };
  for (;;) {
    auto step = s->step();
    if (!step.ok() || !*step) break;
    auto text = blob_text(*s, 1);
    if (!text.ok()) break;
    checks.entry_checks.emplace_back().stored = std::move(text).value();
    if (checks.entry_checks.size() - queued >= kPipelinedEntries) {
      queue_checks(checks.pipeline, checks.entry_checks, queued, check_entry);
    }
  }
  queue_checks(checks.pipeline, checks.entry_checks, queued, check_entry);
}

// The checked rows as executions, with their digests, once every check
// has run; the decoded entries kept in the frame. False when a row failed.
bool merge_checks(OnePassChecks& checks, std::vector<OpenPriceExecution>& out,
                  std::vector<price_rows::RowDigests>& digests) {
  checks.pipeline.finish();
  out.reserve(checks.row_checks.size());
  digests.reserve(checks.row_checks.size());
  for (auto& check : checks.row_checks) {
    auto execution = price_rows::merge_framed_row(check, checks.frame);
    if (!execution.ok()) return false;
    out.push_back(std::move(execution).value());
    digests.push_back(std::move(check.digests));
  }
  checks.row_checks.clear();
  for (auto& check : checks.entry_checks) {
    if (!price_rows::merge_framed_entry(check, checks.frame)) break;
  }
  checks.entry_checks.clear();
  return true;
}

}  // namespace

// The replay of replay_in_read for a store the memo could never hold, in
// one read of every row: in table order, with each row's generation,
// checked as the counts check it, and its place checked against the
// replay's order (created_generation, execution_id, which SQL and
// std::string both compare bytewise). Null unless everything held: the
// counts, the order, every row and the journal; the caller then replays
// the usual way, which meets the same first refusal as a replay that never
// tried this.
std::optional<PriceExecutionList> replay_in_one_pass(SqliteConnection& connection,
                                                     const PriceJournalSnapshot& snapshot,
                                                     const InstallationVerifier& verifier) {
  if (!check_head(*snapshot.head, verifier, snapshot.store_generation).ok()) return std::nullopt;
  // Every other replay reads each page from the file again: it is also
  // what finds bytes changed beneath the connection's cache.
  connection.release_memory();
  PriceReplayFrame open_frame;
  // Each row is checked on the helpers while this thread reads the next;
  // then the journal's entries, which the journal check below finds in the
  // frame.
  OnePassChecks checks(PriceReplayFrame::current());
  if (!read_rows(connection, snapshot, verifier, checks)) return std::nullopt;
  read_entries_into_frame(connection, verifier, checks);
  std::vector<OpenPriceExecution> out;
  std::vector<price_rows::RowDigests> digests;
  if (!merge_checks(checks, out, digests)) return std::nullopt;
  JournalChain chain;
  std::map<std::string, PhaseDigests> expected;
  if (!verify_journal_into(connection, snapshot, out, chain, expected, &digests).ok()) return std::nullopt;
  PriceExecutionList answer(std::move(out));
  keep_full_base(connection, verifier, answer, std::move(chain), std::move(expected), &checks.facts);
  return answer;
}

}  // namespace price_tables_detail

}  // namespace bw
