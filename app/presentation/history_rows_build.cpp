/*
 * Rebuilds the History lists from the source at the depth the state's page counts record. The
 * required reads fill local vectors first, and a failed one returns before the state is touched.
 * The summaries are then marked with their origin and shared rate, formatted into rows keyed by
 * HistoryRow::key, and moved into the state with the cursors where paging continues. The origin
 * and cycle-result reads are optional: when they fail, the rows only carry less detail.
 */
#include "app/presentation/history_view.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/presentation/history_load_marks.h"
#include "app/presentation/history_text_memo.h"

namespace bw {
namespace {

// Keeps a page count within 1 and kMaxHistoryPages, so a count of 0 still reads the first page and
// a count above the limit stops at it.
std::uint64_t pages_to_load(std::uint64_t pages) {
  return std::min<std::uint64_t>(std::max<std::uint64_t>(pages, 1), kMaxHistoryPages);
}

// Up to `pages` pages of one list from `cursor` on, each of kHistoryPageRows
// rows, added to `rows`; `cursor` ends at the next page's start, or none
// once the list is read to its end.
template <class Row, class Cursor, class Page, class Fetch>
ProfileStatus read_pages(std::uint64_t pages, std::vector<Row>& rows, std::optional<Cursor>& cursor,
                         std::optional<Cursor> Page::*next, Fetch fetch) {
  for (std::uint64_t page = 0, n = pages_to_load(pages); page < n; ++page) {
    BW_TRY(Page got, fetch(cursor));
    for (auto& entry : got.entries) rows.push_back(std::move(entry));
    cursor = std::move(got.*next);
    if (!cursor) break;
  }
  return Unit{};
}

// Upserts by key through an index, so that a rebuild of 4,096 rows per list
// stays linear.
class IndexedRows {
 public:
  // The index stores a row's position, taken before the push: the third distinct key gets 2. A
  // repeated key overwrites that position, so the later content wins and the order of first
  // appearance stays.
  void upsert(HistoryRow row) {
    auto [it, inserted] = index_.try_emplace(row.key, rows_.size());
    if (inserted) {
      rows_.push_back(std::move(row));
    } else {
      rows_[it->second] = std::move(row);
    }
  }
  // Call this last: the rows leave but the index keeps their positions, so a later upsert of a
  // known key would write past the end of the vector.
  std::vector<HistoryRow> take() { return std::move(rows_); }

 private:
  std::vector<HistoryRow> rows_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

ProfileStatus build_history_rows(HistoryState& state, HistorySource& source) {
  BW_TRY(auto executions, source.load_open_price_executions());

  // The executions the loaded pages showed, read in the largest pages the
  // profile gives: each read of a sealed segment opens and verifies it.
  std::vector<OpenExecutionSummary> finished;
  std::optional<FinishedExecutionCursor> execution_cursor;
  for (std::uint64_t left = pages_to_load(state.price_pages) * kHistoryPageRows; left > 0;) {
    const auto wanted = static_cast<std::uint16_t>(std::min<std::uint64_t>(left, kMaxFinishedExecutionPageRows));
    BW_TRY(auto got, source.fetch_execution_history_page(execution_cursor, wanted));
    // The budget falls by the rows asked for, not those received, so short pages still bring the
    // loop to an end. Three price pages give a budget of 3 * kHistoryPageRows.
    left -= wanted;
    for (auto& entry : got.entries) finished.push_back(std::move(entry));
    execution_cursor = std::move(got.next);
    if (!execution_cursor) break;
  }

  std::vector<CompletedPricingEntry> completed;
  std::optional<CompletedPricingCursor> price_cursor;
  const auto fetch_prices = [&](const auto& after) {
    return source.fetch_pricing_history_page(after, kHistoryPageRows);
  };
  BW_TRY_STATUS(read_pages(state.price_pages, completed, price_cursor, &CompletedPricingPage::next, fetch_prices));

  std::vector<AutomationHistoryRow> automation;
  std::optional<std::int64_t> automation_cursor;
  const auto fetch_automation = [&](const auto& after) {
    return source.fetch_automation_history_page(after, kHistoryPageRows);
  };
  BW_TRY_STATUS(read_pages(state.automation_pages, automation, automation_cursor, &AutomationHistoryPage::next_after,
                           fetch_automation));

  std::vector<PricingRow> pending;
  std::optional<std::string> pending_cursor;
  const auto fetch_pending = [&](const auto& after) {
    return source.fetch_pending_pricing_page(after, kHistoryPageRows);
  };
  BW_TRY_STATUS(read_pages(state.pending_pages, pending, pending_cursor, &PendingPricingPage::next, fetch_pending));

  mark_execution_origins(source, {&finished, &executions});
  std::map<std::string, std::size_t> shared_rate;
  // This call also fills shared_rate, so it has to come before the marking below, and both before
  // any execution is formatted.
  const std::map<std::string, CycleWrites> writes = read_cycle_writes(source, shared_rate);
  mark_shared_rate_executions(shared_rate, {&finished, &executions});

  // The memo caches named labels by rig id alone, so one memo must serve one set of names; here
  // that is state.rig_names throughout.
  TextMemo memo;
  IndexedRows price_rows, open_rows, automation_rows, pending_rows;
  // The finished executions come from their pages; the live list gives
  // the open ones.
  for (const OpenExecutionSummary& execution : finished) {
    bool terminal = false;
    if (auto row = format_execution_block(execution, terminal))
      (terminal ? price_rows : open_rows).upsert(std::move(*row));
  }
  // Live executions that are terminal are dropped here. An open one that a page also gave replaces
  // that row in place.
  for (const OpenExecutionSummary& execution : executions) {
    bool terminal = false;
    auto row = format_execution_block(execution, terminal);
    if (row && !terminal) open_rows.upsert(std::move(*row));
  }
  // Exchanges follow the executions already in price_rows; insert_execution_row relies on that
  // order when older pages arrive.
  for (const CompletedPricingEntry& entry : completed) price_rows.upsert(expired_readback_block(entry.exchange, memo));
  for (const AutomationHistoryRow& entry : automation) {
    const auto found = writes.find(entry.cycle_id);
    automation_rows.upsert(
        cycle_block(entry, memo, found != writes.end() ? &found->second : nullptr, &state.rig_names));
  }
  for (const PricingRow& entry : pending) pending_rows.upsert(pending_request_block(entry, memo));

  // The state changes only from here on, after the last read that can fail the rebuild.
  state.price_rows = price_rows.take();
  state.open_execution_rows = open_rows.take();
  state.automation_rows = automation_rows.take();
  state.pending_rows = pending_rows.take();
  state.shared_rate_executions = std::move(shared_rate);
  // A list already at its 64 pages offers no further page.
  state.price_cursor = state.price_pages >= kMaxHistoryPages ? std::nullopt : std::move(price_cursor);
  state.execution_cursor = state.price_pages >= kMaxHistoryPages ? std::nullopt : std::move(execution_cursor);
  state.automation_cursor = state.automation_pages >= kMaxHistoryPages ? std::nullopt : automation_cursor;
  state.pending_cursor = state.pending_pages >= kMaxHistoryPages ? std::nullopt : std::move(pending_cursor);
  // The automation rows are absent because cycle_block was handed the rig names directly.
  for (auto* rows : {&state.price_rows, &state.open_execution_rows, &state.pending_rows}) {
    for (HistoryRow& row : *rows) row.rig_label = memo.named_label(row.rig_id, state.rig_names);
  }
  // The check's notice is read before the full one. If the check advances between the two reads,
  // the stored part is the older one, and follow_archive_check sees the difference later. Both
  // must precede mark_loaded, which appends the sealed notice.
  state.archive_check_notice = source.archive_check_notice();
  state.sealed_history_notice = source.sealed_history_notice();
  mark_loaded(state);
  return Unit{};
}

}  // namespace bw
