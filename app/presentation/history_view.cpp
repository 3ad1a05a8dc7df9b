/*
 * Keeps the History state in step with the profile and publishes it as a view. A refresh rebuilds
 * the lists when the profile or generation changes, a load command extends one list by a page or
 * reads them all again, and two lighter paths follow rig names, current activity and the archive
 * check between those reads. Each path updates the working state first and then goes through
 * publish_history_view, which compares the result with the published view. Failed loads keep the
 * rows already listed and change the load state and notice.
 */
#include "app/presentation/history_view.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "app/presentation/activity_rows.h"
#include "app/presentation/history_load_marks.h"

namespace bw {
namespace {

// Review and activity rows are made afresh for each publication rather than kept in the working
// state. Call this after the lists and names are updated, since both formatters take them from the
// state.
void publish_current(HistoryState& state, const SharedStatus& shared, const PricingView& pricing) {
  auto review = format_review_block(pricing, state.rig_names);
  auto activity = describe_rig_status(state, shared, pricing);
  publish_history_view(state, std::move(review), std::move(activity));
}

// The price list holds the finished executions first, newest first, then
// the exchanges: an older page of executions goes after the last execution
// row, a row already listed is replaced where it stands.
void insert_execution_row(std::vector<HistoryRow>& rows, HistoryRow row) {
  // With no execution row present, the insertion point stays at the front, ahead of the exchanges.
  // For keys exec:a, exec:b and one exchange, a new exec:c goes in at index 2. The search runs to
  // the end because a matching key may stand anywhere.
  auto at = rows.begin();
  for (auto it = rows.begin(); it != rows.end(); ++it) {
    if (it->key == row.key) {
      *it = std::move(row);
      return;
    }
    if (it->key.starts_with("exec:")) at = it + 1;
  }
  rows.insert(at, std::move(row));
}

// Stops at the limit: with a limit of 64, 63 becomes 64 and 64 stays 64.
std::uint64_t next_page_count(std::uint64_t pages) {
  return std::min<std::uint64_t>(pages + 1, kMaxHistoryPages);
}

// The finished executions of `page` go into the price list, the open ones
// beside it.
void list_execution_page(HistoryState& state, HistorySource& source, ExecutionHistoryPage& page) {
  // Both marks must be set before formatting, which reads the summaries. The shared-rate counts
  // come from the map saved by earlier cycle reads, so no cycle results are read again here.
  mark_execution_origins(source, {&page.entries});
  mark_shared_rate_executions(state.shared_rate_executions, {&page.entries});
  for (const OpenExecutionSummary& execution : page.entries) {
    bool terminal = false;
    auto row = format_execution_block(execution, terminal);
    if (!row) continue;
    row->rig_label = format_rig_label(row->rig_id, state.rig_names);
    if (terminal) {
      insert_execution_row(state.price_rows, std::move(*row));
    } else {
      upsert_history_row(state.open_execution_rows, std::move(*row));
    }
  }
  state.execution_cursor = std::move(page.next);
}

// The next page of the price list; false when a page could not be read.
bool load_more_price(HistoryState& state, HistorySource& source) {
  // Nothing left to page counts as success and leaves the notice and load state as they are.
  if (!state.price_cursor && !state.execution_cursor) return true;
  // Both pages are read before either list changes.
  std::optional<ExecutionHistoryPage> executions;
  std::optional<CompletedPricingPage> exchanges;
  if (state.execution_cursor) {
    auto page = source.fetch_execution_history_page(state.execution_cursor, kHistoryPageRows);
    // Returning here leaves both cursors and the page count alone, so the next request asks for
    // the same pages again.
    if (!page) return false;
    executions = std::move(*page);
  }
  if (state.price_cursor) {
    auto page = source.fetch_pricing_history_page(state.price_cursor, kHistoryPageRows);
    if (!page) return false;
    exchanges = std::move(*page);
  }
  // Either half may be missing, since one list can end while the other goes on. Executions are
  // placed after the last execution row, exchanges replace their key or go to the end.
  if (executions) list_execution_page(state, source, *executions);
  if (exchanges) {
    for (const CompletedPricingEntry& entry : exchanges->entries) {
      HistoryRow row = format_expired_readback_block(entry.exchange);
      row.rig_label = format_rig_label(row.rig_id, state.rig_names);
      upsert_history_row(state.price_rows, std::move(row));
    }
    state.price_cursor = std::move(exchanges->next);
  }
  // One request counts as one page however many of the two lists it extended. At the limit both
  // cursors are dropped, which withdraws the offer of more.
  state.price_pages = next_page_count(state.price_pages);
  if (state.price_pages >= kMaxHistoryPages) {
    state.price_cursor.reset();
    state.execution_cursor.reset();
  }
  mark_loaded(state);
  return true;
}

// The next page of automatic cycles; false when it could not be read.
bool load_more_automation(HistoryState& state, HistorySource& source) {
  if (!state.automation_cursor) return true;
  auto page = source.fetch_automation_history_page(state.automation_cursor, kHistoryPageRows);
  if (!page) return false;
  // Besides the result for this page, this adds to the saved shared-rate map, so price rows paged
  // in later can show their number of rigs. It runs after the page read, so a failed page leaves
  // the map unchanged.
  const auto writes = read_cycle_writes(source, state.shared_rate_executions);
  // Stands in for a cycle without known results. It is static so that the reference chosen in the
  // loop refers to a lasting object.
  static const CycleWrites kNone;
  for (const AutomationHistoryRow& entry : page->entries) {
    const auto found = writes.find(entry.cycle_id);
    upsert_history_row(state.automation_rows,
                       format_cycle_block(entry, found != writes.end() ? found->second : kNone, state.rig_names));
  }
  state.automation_cursor = page->next_after;
  state.automation_pages = next_page_count(state.automation_pages);
  if (state.automation_pages >= kMaxHistoryPages) state.automation_cursor.reset();
  mark_loaded(state);
  return true;
}

// The next page of pending pricing requests; false when it could not be
// read.
bool load_more_activity(HistoryState& state, HistorySource& source) {
  // The activity request pages the pending requests only; review and activity rows are formed at
  // publication.
  if (!state.pending_cursor) return true;
  auto page = source.fetch_pending_pricing_page(state.pending_cursor, kHistoryPageRows);
  if (!page) return false;
  for (const PricingRow& entry : page->entries) {
    HistoryRow row = format_pending_request_block(entry);
    row.rig_label = format_rig_label(row.rig_id, state.rig_names);
    upsert_history_row(state.pending_rows, std::move(row));
  }
  state.pending_cursor = std::move(page->next);
  state.pending_pages = next_page_count(state.pending_pages);
  if (state.pending_pages >= kMaxHistoryPages) state.pending_cursor.reset();
  mark_loaded(state);
  return true;
}

// Every list read again at the profile's current generation.
bool reload_history(HistoryState& state, HistorySource& source) {
  // The generation is read before the rows, so a change during the rebuild leaves the older number
  // stored and the next refresh rebuilds. When it cannot be read the number is cleared, which also
  // makes the next refresh rebuild, and until then relabel_history_view and follow_archive_check
  // return early.
  auto generation = source.read_profile_generation();
  if (generation) {
    state.loaded_generation = *generation;
  } else {
    state.loaded_generation.reset();
  }
  return build_history_rows(state, source).ok();
}

bool load_history(HistoryState& state, HistorySource& source, HistoryLoadKind kind) {
  switch (kind) {
    case HistoryLoadKind::MorePrice: return load_more_price(state, source);
    case HistoryLoadKind::MoreAutomation: return load_more_automation(state, source);
    case HistoryLoadKind::MoreActivity: return load_more_activity(state, source);
    case HistoryLoadKind::Refresh: return reload_history(state, source);
  }
  // A kind outside the four enumerators loads nothing and is not reported as a failure.
  return true;
}

}  // namespace

void mark_execution_origins(HistorySource& source,
                            std::initializer_list<std::vector<OpenExecutionSummary>*> lists) {
  // With no execution to mark, the read of the ids is skipped.
  if (std::all_of(lists.begin(), lists.end(), [](const auto* list) { return list->empty(); })) return;
  auto ids = source.load_automatic_execution_ids();
  if (!ids) return;
  // Sorted once, so that each execution needs only a binary search; without the order that search
  // would give wrong answers.
  std::sort(ids->begin(), ids->end());
  for (auto* list : lists) {
    for (OpenExecutionSummary& execution : *list) {
      execution.automatic = std::binary_search(ids->begin(), ids->end(), execution.execution_id);
    }
  }
}

std::map<std::string, CycleWrites> read_cycle_writes(HistorySource& source,
                                                     std::map<std::string, std::size_t>& shared_rate) {
  auto read = source.load_cycle_writes();
  if (!read) return {};
  for (const auto& [cycle_id, writes] : *read) {
    // A rate for 0 or 1 rigs is not shared and gets no entry. A cycle that wrote one rate for 3
    // rigs maps each of its execution ids to 3. Entries already in the map stay unless the same id
    // comes again.
    if (writes.shared_rate_rigs < 2) continue;
    for (const std::string& id : writes.execution_ids) shared_rate[id] = writes.shared_rate_rigs;
  }
  return std::move(*read);
}

void mark_shared_rate_executions(const std::map<std::string, std::size_t>& shared_rate,
                                 std::initializer_list<std::vector<OpenExecutionSummary>*> lists) {
  if (shared_rate.empty()) return;
  for (auto* list : lists) {
    for (OpenExecutionSummary& execution : *list) {
      // An execution missing from the map keeps the count it had, which is 0 by default.
      if (auto it = shared_rate.find(execution.execution_id); it != shared_rate.end()) {
        execution.shared_rate_rigs = it->second;
      }
    }
  }
}

// Scans the whole list for each row, which suits a single page: 64 rows against 4,096 listed are
// at most about 262,000 key comparisons. Full rebuilds use IndexedRows instead.
void upsert_history_row(std::vector<HistoryRow>& rows, HistoryRow row) {
  for (HistoryRow& existing : rows) {
    if (existing.key == row.key) {
      existing = std::move(row);
      return;
    }
  }
  rows.push_back(std::move(row));
}

void publish_history_view(HistoryState& state, std::vector<HistoryRow> review_rows,
                          std::vector<HistoryRow> activity_rows) {
  HistoryView candidate;
  candidate.notice = state.notice;
  // The lists are copied, not moved, because later pages are merged into the state's own rows.
  candidate.price_rows = state.price_rows;
  candidate.automation_rows = state.automation_rows;
  candidate.review_rows = std::move(review_rows);
  candidate.activity_rows = std::move(activity_rows);
  candidate.more_price = state.price_cursor.has_value() || state.execution_cursor.has_value();
  candidate.more_automation = state.automation_cursor.has_value();
  candidate.more_activity = state.pending_cursor.has_value();
  candidate.load_state = state.load_state;
  // Taking over the published revision first leaves only the content to decide the comparison
  // below.
  candidate.revision = state.published.revision;
  if (candidate == state.published) return;
  // At the largest value the revision stays put instead of wrapping to 0; the changed view is
  // still published.
  if (candidate.revision != std::numeric_limits<std::uint64_t>::max()) ++candidate.revision;
  state.published = std::move(candidate);
}

void refresh_history_view(HistoryState& state, HistorySource& source, std::string_view profile_path,
                          std::uint64_t generation, const SharedStatus& shared, const PricingView& pricing,
                          const KnownRigList& known) {
  if (!state.profile_path || *state.profile_path != profile_path) {
    state.profile_path = std::string(profile_path);
    // An empty generation is unequal to any number, so the rebuild below runs even when the new
    // profile has the same generation as the last one.
    state.loaded_generation.reset();
    state.load_state = kHistoryLoading;
    state.notice = kHistoryLoadingNotice;
    state.price_cursor.reset();
    state.execution_cursor.reset();
    state.automation_cursor.reset();
    state.pending_cursor.reset();
    state.price_pages = state.automation_pages = state.pending_pages = 1;
    state.price_rows.clear();
    state.automation_rows.clear();
    state.open_execution_rows.clear();
    state.pending_rows.clear();
    state.rig_names.clear();
    state.shared_rate_executions.clear();
    // The loading view goes out before any journal is read.
    publish_history_view(state, {}, {});
  }
  RigNames names = collect_rig_names(shared, known);
  if (state.loaded_generation != generation) {
    // Recorded before the rebuild, so a failed one is not repeated on each refresh at this
    // generation. A Refresh command or a new generation tries again.
    state.loaded_generation = generation;
    // The rebuild labels its rows from state.rig_names, so the names must be in place first. A
    // copy is stored because the original is still needed below.
    state.rig_names = names;
    if (!build_history_rows(state, source)) mark_failed(state);
  }
  // Runs without a rebuild too, since names can change while the generation does not.
  apply_rig_labels(state, std::move(names));
  publish_current(state, shared, pricing);
}

void relabel_history_view(HistoryState& state, const SharedStatus& shared, const PricingView& pricing,
                          const KnownRigList& known) {
  if (!state.profile_path || !state.loaded_generation) return;
  RigNames names = collect_rig_names(shared, known);
  // Compared before the names are moved into the state; afterwards there would be nothing left to
  // compare.
  const bool renamed = names != state.rig_names;
  if (renamed) apply_rig_labels(state, std::move(names));
  // The current activity follows the account's own lists too (a controller
  // operation the tick saved or closed): Activity never says nothing is
  // recorded beside recorded work.
  auto review = format_review_block(pricing, state.rig_names);
  auto activity = describe_rig_status(state, shared, pricing);
  // Only labels, review rows and activity rows can have changed on this path, so comparing them
  // spares copying every list into a candidate view.
  if (!renamed && review == state.published.review_rows && activity == state.published.activity_rows) return;
  publish_history_view(state, std::move(review), std::move(activity));
}

void follow_archive_check(HistoryState& state, HistorySource& source, const SharedStatus& shared,
                          const PricingView& pricing) {
  if (!state.profile_path || !state.loaded_generation) return;
  std::string check = source.archive_check_notice();
  // An unchanged check ends the call here, before the full notice is read or any row is formatted.
  if (check == state.archive_check_notice) return;
  state.archive_check_notice = std::move(check);
  state.sealed_history_notice = source.sealed_history_notice();
  // Composes the notice again only over a loaded view. A failure notice stays in place, and the
  // new sealed text is kept for the next successful load.
  if (state.load_state == kHistoryLoaded) mark_loaded(state);
  publish_current(state, shared, pricing);
}

void build_history_view(HistoryState& state, HistorySource& source, HistoryLoadKind kind, const SharedStatus& shared,
                        const PricingView& pricing, const KnownRigList& known) {
  // Names go in before loading because the page loaders label new rows from state.rig_names.
  apply_rig_labels(state, collect_rig_names(shared, known));
  const bool failed = !load_history(state, source, kind);
  // Published on failure as well, so the failed state is shown beside the rows that were already
  // there.
  if (failed) mark_failed(state);
  publish_current(state, shared, pricing);
}

}  // namespace bw
