/*
 * Answers the view's reads from vectors that a test fills or changes between calls. The paged
 * reads and the open execution read first pass through note_read, then check the fail switch, then
 * cut a page from their vector. A page's cursor names the last entry served, so the next request
 * starts just after it, and a missing cursor means the list is exhausted. Cursors refer to the
 * vectors as they stand, so a test that changes a vector between two pages shifts what the second
 * one returns.
 */
#pragma once
// An in-memory profile for the history view: lists paged like the store
// pages them, a switch that fails the next reads, and a record of what the
// view had published when the first journal read arrived.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/presentation/history_state.h"
#include "app/presentation/history_source.h"
#include "core/json/json.h"
#include "core/pricing/pending.h"

namespace bw::testing_history {

// Without a domain the row has no completion and suits the pending list; with one, even an empty
// string, it gets a completion and suits the completed list. The request carries no issue time, so
// a test that needs one adds it to the JSON itself.
inline PricingRow pricing_row(const std::string& request_id, const std::string& operation, const std::string& rig_id,
                              const std::string& currency, std::optional<std::string> domain = std::nullopt) {
  PricingRow row;
  row.pending.binding.rig_id = rig_id;
  row.pending.binding.currency = currency;
  row.pending.request = Json{{"request_id", request_id}, {"operation", operation}};
  if (domain) {
    row.completed = PricingCompleted{};
    row.completed->domain = *domain;
  }
  return row;
}

class MemoryHistorySource : public HistorySource {
 public:
  std::vector<OpenExecutionSummary> executions;
  std::vector<PricingRow> completed;  // each with a completion
  std::vector<AutomationHistoryRow> automation;
  std::vector<PricingRow> pending;
  std::uint64_t generation = 1;
  bool fail = false;
  int reads = 0;
  const HistoryState* watched = nullptr;
  std::optional<std::string> notice_at_first_read;

  void note_read() {
    // The count goes up before the fail switch is looked at, so failed reads are counted too. Only
    // the very first read of this source copies the notice; with no watched state the chance
    // passes and later reads don't record it.
    if (reads++ == 0 && watched) notice_at_first_read = watched->published.notice;
  }
  ProfileResult<std::vector<OpenExecutionSummary>> load_open_price_executions() override {
    note_read();
    if (fail) return profile_error(ProfileErrorKind::Database);
    return executions;
  }
  // The terminal ones of `executions`, in their order, as the newest-first
  // pages; the cursor's generation is the position of the last one.
  ProfileResult<ExecutionHistoryPage> fetch_execution_history_page(const std::optional<FinishedExecutionCursor>& after,
                                                                   std::uint16_t limit) override {
    note_read();
    if (fail) return profile_error(ProfileErrorKind::Database);
    std::vector<const OpenExecutionSummary*> finished;
    for (const OpenExecutionSummary& e : executions) {
      if (is_terminal_entry(e.latest)) finished.push_back(&e);
    }
    // The cursor holds the position of the last entry served. With 70 finished executions and a
    // limit of 64, the first page ends at 64 and its cursor carries 63; the next starts at 64,
    // ends at 70 and has no cursor.
    const std::size_t start = after ? after->created_generation + 1 : 0;
    ExecutionHistoryPage page;
    for (std::size_t i = start; i < finished.size() && page.entries.size() < limit; ++i)
      page.entries.push_back(*finished[i]);
    const std::size_t end = start + page.entries.size();
    if (end < finished.size()) {
      page.next = FinishedExecutionCursor{std::nullopt, end - 1, finished[end - 1]->execution_id};
    }
    return page;
  }
  ProfileResult<CompletedPricingPage> fetch_pricing_history_page(const std::optional<CompletedPricingCursor>& after,
                                                                 std::uint16_t limit) override {
    note_read();
    if (fail) return profile_error(ProfileErrorKind::Database);
    // The cursor's request_id is a position written in decimal, not the id of the last entry. A
    // cursor made from a real request id such as "req-1" would make std::stoul throw.
    std::size_t start = after ? std::stoul(after->request_id) + 1 : 0;
    CompletedPricingPage page;
    for (std::size_t i = start; i < completed.size() && page.entries.size() < limit; ++i) {
      page.entries.push_back({std::string(pending_request_id(completed[i].pending)), i, completed[i]});
    }
    const std::size_t end = start + page.entries.size();
    if (end < completed.size()) page.next = CompletedPricingCursor{end - 1, std::to_string(end - 1)};
    return page;
  }
  ProfileResult<AutomationHistoryPage> fetch_automation_history_page(std::optional<std::int64_t> after,
                                                                     std::uint16_t limit) override {
    note_read();
    if (fail) return profile_error(ProfileErrorKind::Database);
    AutomationHistoryPage page;
    // Walks backwards to give newest first, which relies on history ids rising along the vector.
    for (auto it = automation.rbegin(); it != automation.rend(); ++it) {
      const auto& row = *it;
      if (after && row.history_id >= *after) continue;
      // The page is found full only when one more row turns up, so an exact fit leaves no cursor.
      // With ids 1 to 70 and a limit of 64, the first page holds 70 down to 7 and continues after
      // 7.
      if (page.entries.size() == limit) {
        page.next_after = page.entries.back().history_id;
        break;
      }
      page.entries.push_back(row);
    }
    return page;
  }
  ProfileResult<PendingPricingPage> fetch_pending_pricing_page(const std::optional<std::string>& after,
                                                               std::uint16_t limit) override {
    note_read();
    if (fail) return profile_error(ProfileErrorKind::Database);
    std::size_t start = after ? std::stoul(*after) + 1 : 0;
    PendingPricingPage page;
    for (std::size_t i = start; i < pending.size() && page.entries.size() < limit; ++i)
      page.entries.push_back(pending[i]);
    const std::size_t end = start + page.entries.size();
    if (end < pending.size()) page.next = std::to_string(end - 1);
    return page;
  }
  std::vector<std::string> automatic_ids;
  bool automatic_read_fails = false;
  ProfileResult<std::vector<std::string>> load_automatic_execution_ids() override {
    // This read and the cycle writes read have their own failure switches and skip note_read, so a
    // test can fail them alone and they never show up in `reads`.
    if (fail || automatic_read_fails) return profile_error(ProfileErrorKind::Database);
    return automatic_ids;
  }
  // What each cycle wrote, by cycle id; a cycle left out wrote nothing.
  std::map<std::string, CycleWrites> cycle_writes;
  bool cycle_writes_fail = false;
  ProfileResult<std::map<std::string, CycleWrites>> load_cycle_writes() override {
    if (fail || cycle_writes_fail) return profile_error(ProfileErrorKind::Database);
    return cycle_writes;
  }
  ProfileResult<std::uint64_t> read_profile_generation() override {
    if (fail) return profile_error(ProfileErrorKind::Database);
    return generation;
  }

  // `count` completed exchanges, automation entries and pending requests,
  // with request ids and history ids that the pages above can continue after.
  void fill(std::size_t count) {
    // Rows are appended, so request ids equal vector positions only if the vectors were empty
    // before. History ids start at 1: fill(70) gives ids 1 to 70 for "cycle-0" to "cycle-69".
    for (std::size_t i = 0; i < count; ++i) {
      completed.push_back(
          pricing_row(std::to_string(i), "pricing_recommend", "7", "BTC", "velmorant.brackenway.pricing/v1"));
      automation.push_back({static_cast<std::int64_t>(i + 1), "cycle-" + std::to_string(i), CycleOutcome::Applied,
                            1'700'000'000 + static_cast<std::int64_t>(i), "cycle_applied"});
      pending.push_back(pricing_row(std::to_string(i), "pricing_permit", "8", "LTC"));
    }
  }
};

}  // namespace bw::testing_history
