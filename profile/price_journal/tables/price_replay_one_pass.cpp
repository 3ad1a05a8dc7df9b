// The replay of a store too large for the memo: one read of every row, each
// checked on the helpers while the next is read.

#include <sqlite3.h>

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

using namespace price_tables_detail;

namespace price_tables_detail {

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
  (void)sqlite3_db_release_memory(connection.handle());
  PriceReplayFrame open_frame;
  PriceReplayFrame* frame = PriceReplayFrame::current();
  // Each row is checked on the helpers while this thread reads the next;
  // then the journal's entries, which the journal check below finds in the
  // frame. Deques keep each item where its check writes.
  std::deque<price_rows::FramedRowCheck> row_checks;
  std::deque<price_rows::FramedEntryCheck> entry_checks;
  ReplayCheckPipeline pipeline(replay_pipeline_helpers());
  std::vector<PriceReplayBase::RowFacts> facts;
  {
    auto s = prepared(connection, price_sql::kReplayRowsWithFacts, 0);
    if (!s.ok()) return std::nullopt;
    count_full_row_read();
    std::uint64_t cell_bytes = 0;
    std::string last_id;
    std::size_t queued = 0;
    auto queue_rows = [&] {
      const std::size_t from = queued;
      const std::size_t to = row_checks.size();
      if (from == to) return;
      // The items themselves, not the deque, which this thread grows meanwhile.
      std::vector<price_rows::FramedRowCheck*> items;
      for (std::size_t i = from; i < to; ++i) items.push_back(&row_checks[i]);
      pipeline.submit([items = std::move(items), &verifier, frame] {
        for (auto* item : items) price_rows::check_framed_row(*item, verifier, frame);
      });
      queued = to;
    };
    for (;;) {
      auto step = s->step();
      if (!step.ok()) return std::nullopt;
      if (!*step) break;
      auto row = read_row(*s);
      if (!row.ok() || s->column_kind(12) != StatementUse::ColumnKind::Integer) return std::nullopt;
      auto created = s->int64_column(12);
      auto rowid = s->int64_column(13);
      if (!created.ok() || !rowid.ok() || *created < 1 ||
          static_cast<std::uint64_t>(*created) > snapshot.store_generation) {
        return std::nullopt;
      }
      // Each key above the one before: the table's order is the replay's.
      if (!facts.empty() && !(std::tie(facts.back().created_generation, last_id) <
                              std::tie(*created, row->execution_id))) {
        return std::nullopt;
      }
      last_id = row->execution_id;
      std::uint64_t bytes = row->prepared.size();
      for (const auto& cell : row->later) bytes += cell ? cell->size() : 0;
      cell_bytes += bytes;
      if (facts.size() >= kMaxPriceExecutions || cell_bytes > kMaxPriceTableBytes) return std::nullopt;
      facts.push_back({*rowid, *created, bytes});
      row_checks.emplace_back().row = std::move(row).value();
      if (row_checks.size() - queued >= kPipelinedRows) queue_rows();
      // No more rows wait unchecked than a batch replay holds: past that,
      // this thread checks some itself before it reads on.
      while (pipeline.waiting() * kPipelinedRows > kRowBatch && pipeline.help()) {
      }
    }
    queue_rows();
  }
  // A frame that holds no entry yet (the first replay in this process):
  // the entries are read here as the journal check reads them and decoded
  // on the helpers while the last rows are checked, for that check to find
  // in the frame. One that fails to read or decode is simply not kept, and
  // the journal check meets it in its place. A frame carried from the last
  // replay knows them already.
  if (frame != nullptr && !frame->holds_entries()) {
    auto s = prepared(connection, price_sql::kJournalRows, 0);
    if (s.ok()) {
      std::size_t queued = 0;
      auto queue_entries = [&] {
        const std::size_t from = queued;
        const std::size_t to = entry_checks.size();
        if (from == to) return;
        std::vector<price_rows::FramedEntryCheck*> items;
        for (std::size_t i = from; i < to; ++i) items.push_back(&entry_checks[i]);
        pipeline.submit([items = std::move(items), &verifier, frame] {
          for (auto* item : items) price_rows::check_framed_entry(*item, verifier, frame);
        });
        queued = to;
      };
      for (;;) {
        auto step = s->step();
        if (!step.ok() || !*step) break;
        auto text = blob_text(*s, 1);
        if (!text.ok()) break;
        entry_checks.emplace_back().stored = std::move(text).value();
        if (entry_checks.size() - queued >= kPipelinedEntries) queue_entries();
      }
      queue_entries();
    }
  }
  pipeline.finish();
  std::vector<OpenPriceExecution> out;
  std::vector<price_rows::RowDigests> digests;
  out.reserve(row_checks.size());
  digests.reserve(row_checks.size());
  for (auto& check : row_checks) {
    auto execution = price_rows::merge_framed_row(check, frame);
    if (!execution.ok()) return std::nullopt;
    out.push_back(std::move(execution).value());
    digests.push_back(std::move(check.digests));
  }
  row_checks.clear();
  for (auto& check : entry_checks) {
    if (!price_rows::merge_framed_entry(check, frame)) break;
  }
  entry_checks.clear();
  JournalChain chain;
  std::map<std::string, PhaseDigests> expected;
  if (!verify_journal_into(connection, snapshot, out, chain, expected, &digests).ok()) return std::nullopt;
  PriceExecutionList answer(std::move(out));
  keep_full_base(connection, verifier, answer, std::move(chain), std::move(expected), &facts);
  return answer;
}

}  // namespace price_tables_detail

}  // namespace bw
