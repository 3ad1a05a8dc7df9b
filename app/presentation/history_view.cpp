#include "app/presentation/history_view.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "app/presentation/activity_rows.h"
#include "app/redaction/provider_text.h"
#include "core/pricing/pending.h"
#include "core/util/utf8.h"
#include "platform/time/local_time_texts.h"
#include "profile/side_records/pricing_completion.h"

namespace bw {
namespace {

constexpr std::string_view kExpiredObservationDomain = "velmorant.brackenway.expired-listing-observation/v1";

std::string plain_rig_label(std::string_view rig_id) {
  if (rig_id.empty()) return {};
  return "Rig " + redact_provider_text(rig_id);
}

// Redacted texts that repeat across a rebuild (operations, detail codes, rig
// ids) are computed once per rebuild.
class TextMemo {
 public:
  const std::string& humanized(std::string_view code) {
    return get(humanized_, code, [](std::string_view c) { return humanize_code(c); });
  }
  const std::string& rig_label(std::string_view rig_id) { return get(labels_, rig_id, plain_rig_label); }
  const std::string& named_label(std::string_view rig_id, const RigNames& names) {
    return get(named_, rig_id, [&names](std::string_view id) { return format_rig_label(id, names); });
  }

 private:
  template <typename Make>
  static const std::string& get(std::unordered_map<std::string, std::string>& cache, std::string_view key, Make make) {
    auto it = cache.find(std::string(key));
    if (it == cache.end()) it = cache.emplace(std::string(key), make(key)).first;
    return it->second;
  }
  std::unordered_map<std::string, std::string> humanized_, labels_, named_;
};

std::uint64_t pages_to_load(std::uint64_t pages) {
  return std::min<std::uint64_t>(std::max<std::uint64_t>(pages, 1), kMaxHistoryPages);
}

bool is_blank(std::string_view text) {
  const auto scalars = decode_utf8(text);
  if (!scalars) return false;
  return std::all_of(scalars->begin(), scalars->end(),
                     [](const Utf8Scalar& s) { return is_unicode_white_space(s.value); });
}

void mark_failed(HistoryState& state) {
  state.load_state = kHistoryRefreshFailed;
  state.notice = kHistoryFailedNotice;
}

void mark_loaded(HistoryState& state) {
  state.load_state = kHistoryLoaded;
  state.notice = kHistoryLoadedNotice;
}

void publish_current(HistoryState& state, const SharedStatus& shared, const PricingView& pricing) {
  auto review = format_review_block(pricing, state.rig_names);
  auto activity = describe_rig_status(state, shared, pricing);
  publish_history_view(state, std::move(review), std::move(activity));
}

// Upserts by key through an index, so that a rebuild of 4,096 rows per list
// stays linear.
class IndexedRows {
 public:
  void upsert(HistoryRow row) {
    auto [it, inserted] = index_.try_emplace(row.key, rows_.size());
    if (inserted) {
      rows_.push_back(std::move(row));
    } else {
      rows_[it->second] = std::move(row);
    }
  }
  std::vector<HistoryRow> take() { return std::move(rows_); }

 private:
  std::vector<HistoryRow> rows_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The price list holds the finished executions first, newest first, then
// the exchanges: an older page of executions goes after the last execution
// row, a row already listed is replaced where it stands.
void insert_execution_row(std::vector<HistoryRow>& rows, HistoryRow row) {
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

std::uint64_t next_page_count(std::uint64_t pages) {
  return std::min<std::uint64_t>(pages + 1, kMaxHistoryPages);
}

}  // namespace

HistoryRow cycle_block(const AutomationHistoryRow& entry, TextMemo& memo);
HistoryRow pending_request_block(const PricingRow& pending, TextMemo& memo);
HistoryRow expired_readback_block(const PricingRow& exchange, TextMemo& memo);

void upsert_history_row(std::vector<HistoryRow>& rows, HistoryRow row) {
  for (HistoryRow& existing : rows) {
    if (existing.key == row.key) {
      existing = std::move(row);
      return;
    }
  }
  rows.push_back(std::move(row));
}

std::string humanize_code(std::string_view code) {
  std::string text = redact_provider_text(code);
  std::replace(text.begin(), text.end(), '_', ' ');
  std::replace(text.begin(), text.end(), '-', ' ');
  return text;
}

std::string format_rig_label(std::string_view rig_id, const RigNames& names) {
  if (auto it = names.find(std::string(rig_id)); it != names.end()) {
    return it->second + " \u00B7 Rig " + std::string(rig_id);
  }
  return plain_rig_label(rig_id);
}

RigNames collect_rig_names(const SharedStatus& shared, const KnownRigList& known) {
  RigNames names;
  auto add = [&names](const std::string& rig_id, const std::string& name) {
    if (is_blank(name)) return;
    names[rig_id] = redact_provider_text(name);
  };
  for (const NamedRig& rig : shared.named_rigs) add(rig.rig_id, rig.name);
  if (known.account) {
    for (const KnownRig& rig : known.rigs) add(rig.rig_id, rig.name);
  }
  return names;
}

void apply_rig_labels(HistoryState& state, RigNames names) {
  state.rig_names = std::move(names);
  for (auto* rows : {&state.price_rows, &state.open_execution_rows, &state.pending_rows}) {
    for (HistoryRow& row : *rows) row.rig_label = format_rig_label(row.rig_id, state.rig_names);
  }
}

std::vector<HistoryRow> format_review_block(const PricingView& pricing, const RigNames& names) {
  if (!pricing.review) return {};
  const SignedReview& review = *pricing.review;
  HistoryRow row;
  row.key = "review:" + review.review_id;
  row.rig_id = review.rig_id;
  row.rig_label = format_rig_label(review.rig_id, names);
  row.title = "Signed pricing review";
  switch (review.status) {
    case 2:
      row.state = "Retrying";
      break;
    case 3:
      row.state = "Held";
      break;
    default:
      row.state = "Review";
      break;
  }
  std::string candidate;
  // Every part of the review came from the pricing service.
  if (review.candidate_price) {
    candidate = "Candidate " + redact_provider_text(review.currency) + " " +
                redact_provider_text(*review.candidate_price) + ". ";
  }
  row.detail =
      candidate + redact_provider_text(review.message) + " Expires " + format_local_datetime(review.expires_at) + ".";
  return {std::move(row)};
}

HistoryRow format_cycle_block(const AutomationHistoryRow& entry) {
  TextMemo memo;
  return cycle_block(entry, memo);
}

HistoryRow cycle_block(const AutomationHistoryRow& entry, TextMemo& memo) {
  HistoryRow row;
  row.key = "auto:" + std::to_string(entry.history_id);
  row.title = "Automatic pricing cycle";
  switch (entry.outcome) {
    case CycleOutcome::Applied:
      row.state = "Cycle completed";
      break;
    case CycleOutcome::Held:
      row.state = "Held";
      break;
    case CycleOutcome::Cancelled:
      row.state = "Cancelled";
      break;
    case CycleOutcome::Reconciled:
      row.state = "Reconciled";
      break;
    case CycleOutcome::Failed:
      row.state = "Failed";
      break;
  }
  row.detail = "Local cycle outcome: " + memo.humanized(entry.detail_code) +
               ". A completed cycle is not proof that a provider price settled.";
  row.completed =
      "Completed " + format_local_datetime(entry.terminal_at < 0 ? 0 : static_cast<std::uint64_t>(entry.terminal_at));
  return row;
}

HistoryRow format_pending_request_block(const PricingRow& pending) {
  TextMemo memo;
  return pending_request_block(pending, memo);
}

HistoryRow pending_request_block(const PricingRow& pending, TextMemo& memo) {
  HistoryRow row;
  row.key = "pending-price:" + std::string(pending_request_id(pending.pending));
  row.rig_id = pending.pending.binding.rig_id;
  row.rig_label = memo.rig_label(row.rig_id);
  row.title = "Pending pricing request";
  row.state = "Held";
  row.detail = pending.pending.binding.currency + " " + memo.humanized(pending_operation(pending.pending)) +
               " is saved locally and awaiting its typed recovery path. No provider settlement is claimed.";
  return row;
}

HistoryRow format_expired_readback_block(const PricingRow& exchange) {
  TextMemo memo;
  return expired_readback_block(exchange, memo);
}

HistoryRow expired_readback_block(const PricingRow& exchange, TextMemo& memo) {
  HistoryRow row;
  row.key = "price:" + std::string(pending_request_id(exchange.pending));
  row.rig_id = exchange.pending.binding.rig_id;
  row.rig_label = memo.rig_label(row.rig_id);
  if (exchange.completed && exchange.completed->domain == kExpiredObservationDomain) {
    row.title = "Expired readback";
    row.state = "Refreshing";
    row.detail =
        "An unrecorded observation expired. A fresh readback replaces it; the earlier provider outcome remains "
        "unconfirmed.";
  } else {
    row.title = "Pricing response";
    row.state = "Response recorded";
    row.detail = exchange.pending.binding.currency + " " + memo.humanized(pending_operation(exchange.pending)) +
                 " completed in the local signed journal. Receipt presence does not prove provider send or "
                 "settlement.";
  }
  return row;
}

std::optional<HistoryRow> format_execution_block(const OpenExecutionSummary& execution, bool& terminal) {
  if (!execution.change) return std::nullopt;
  const PreparedPriceChange& c = *execution.change;
  // The prices came from the pricing service's permit.
  const std::string currency = redact_provider_text(c.currency);
  const std::string change = redact_provider_text(c.previous_price) + " " + currency + " \u2192 " +
                             redact_provider_text(c.new_price) + " " + currency;
  HistoryRow row;
  row.key = "exec:" + execution.execution_id;
  row.rig_id = execution.rig_id;
  row.rig_label = plain_rig_label(execution.rig_id);
  terminal = is_terminal_entry(execution.latest);
  if (terminal) {
    row.title = "Price change";
    row.completed = "Completed " + format_local_datetime(execution.completed_at);
    row.detail = change;
    switch (execution.latest) {
      case LatestJournalEntry::TerminalApplied:
        row.state = "Applied";
        break;
      case LatestJournalEntry::TerminalNotApplied:
      case LatestJournalEntry::AttemptedNotApplied:
        row.state = "Not applied";
        break;
      case LatestJournalEntry::TerminalNotSent:
      case LatestJournalEntry::PostClaimNotSent:
        row.state = "Not sent";
        break;
      default:
        row.state = "Held";
        row.detail =
            "Resolved conservatively \u2014 prior provider result unknown; later listing state superseded it. No "
            "retry was sent.";
        break;
    }
    return row;
  }
  row.title = "Price execution";
  row.state = execution.phase < ExecutionPhase::WriteOutcome ? "In progress" : "Reconciling";
  row.detail = change + ". No terminal provider settlement has been recorded; no applied result is claimed.";
  return row;
}

ProfileStatus build_history_rows(HistoryState& state, HistorySource& source) {
  auto executions = source.load_open_price_executions();
  if (!executions) return Err{executions.error()};

  // The executions the loaded pages showed, read in the largest pages the
  // profile gives: each read of a sealed segment opens and verifies it.
  std::vector<OpenExecutionSummary> finished;
  std::optional<FinishedExecutionCursor> execution_cursor;
  for (std::uint64_t left = pages_to_load(state.price_pages) * kHistoryPageRows; left > 0;) {
    const auto wanted = static_cast<std::uint16_t>(std::min<std::uint64_t>(left, kMaxFinishedExecutionPageRows));
    auto got = source.fetch_execution_history_page(execution_cursor, wanted);
    if (!got) return Err{got.error()};
    left -= wanted;
    for (auto& entry : got->entries) finished.push_back(std::move(entry));
    execution_cursor = std::move(got->next);
    if (!execution_cursor) break;
  }

  std::vector<CompletedPricingEntry> completed;
  std::optional<CompletedPricingCursor> price_cursor;
  for (std::uint64_t page = 0, n = pages_to_load(state.price_pages); page < n; ++page) {
    auto got = source.fetch_pricing_history_page(price_cursor, kHistoryPageRows);
    if (!got) return Err{got.error()};
    for (auto& entry : got->entries) completed.push_back(std::move(entry));
    price_cursor = std::move(got->next);
    if (!price_cursor) break;
  }

  std::vector<AutomationHistoryRow> automation;
  std::optional<std::int64_t> automation_cursor;
  for (std::uint64_t page = 0, n = pages_to_load(state.automation_pages); page < n; ++page) {
    auto got = source.fetch_automation_history_page(automation_cursor, kHistoryPageRows);
    if (!got) return Err{got.error()};
    for (auto& entry : got->entries) automation.push_back(std::move(entry));
    automation_cursor = got->next_after;
    if (!automation_cursor) break;
  }

  std::vector<PricingRow> pending;
  std::optional<std::string> pending_cursor;
  for (std::uint64_t page = 0, n = pages_to_load(state.pending_pages); page < n; ++page) {
    auto got = source.fetch_pending_pricing_page(pending_cursor, kHistoryPageRows);
    if (!got) return Err{got.error()};
    for (auto& entry : got->entries) pending.push_back(std::move(entry));
    pending_cursor = std::move(got->next);
    if (!pending_cursor) break;
  }

  TextMemo memo;
  IndexedRows price_rows, open_rows, automation_rows, pending_rows;
  // The finished executions come from their pages; the live list gives
  // the open ones.
  for (const OpenExecutionSummary& execution : finished) {
    bool terminal = false;
    if (auto row = format_execution_block(execution, terminal))
      (terminal ? price_rows : open_rows).upsert(std::move(*row));
  }
  for (const OpenExecutionSummary& execution : *executions) {
    bool terminal = false;
    auto row = format_execution_block(execution, terminal);
    if (row && !terminal) open_rows.upsert(std::move(*row));
  }
  for (const CompletedPricingEntry& entry : completed) price_rows.upsert(expired_readback_block(entry.exchange, memo));
  for (const AutomationHistoryRow& entry : automation) automation_rows.upsert(cycle_block(entry, memo));
  for (const PricingRow& entry : pending) pending_rows.upsert(pending_request_block(entry, memo));

  state.price_rows = price_rows.take();
  state.open_execution_rows = open_rows.take();
  state.automation_rows = automation_rows.take();
  state.pending_rows = pending_rows.take();
  // A list already at its 64 pages offers no further page.
  state.price_cursor = state.price_pages >= kMaxHistoryPages ? std::nullopt : std::move(price_cursor);
  state.execution_cursor = state.price_pages >= kMaxHistoryPages ? std::nullopt : std::move(execution_cursor);
  state.automation_cursor = state.automation_pages >= kMaxHistoryPages ? std::nullopt : automation_cursor;
  state.pending_cursor = state.pending_pages >= kMaxHistoryPages ? std::nullopt : std::move(pending_cursor);
  for (auto* rows : {&state.price_rows, &state.open_execution_rows, &state.pending_rows}) {
    for (HistoryRow& row : *rows) row.rig_label = memo.named_label(row.rig_id, state.rig_names);
  }
  mark_loaded(state);
  return Unit{};
}

void publish_history_view(HistoryState& state, std::vector<HistoryRow> review_rows,
                          std::vector<HistoryRow> activity_rows) {
  HistoryView candidate;
  candidate.notice = state.notice;
  candidate.price_rows = state.price_rows;
  candidate.automation_rows = state.automation_rows;
  candidate.review_rows = std::move(review_rows);
  candidate.activity_rows = std::move(activity_rows);
  candidate.more_price = state.price_cursor.has_value() || state.execution_cursor.has_value();
  candidate.more_automation = state.automation_cursor.has_value();
  candidate.more_activity = state.pending_cursor.has_value();
  candidate.load_state = state.load_state;
  candidate.revision = state.published.revision;
  if (candidate == state.published) return;
  if (candidate.revision != std::numeric_limits<std::uint64_t>::max()) ++candidate.revision;
  state.published = std::move(candidate);
}

void refresh_history_view(HistoryState& state, HistorySource& source, std::string_view profile_path,
                          std::uint64_t generation, const SharedStatus& shared, const PricingView& pricing,
                          const KnownRigList& known) {
  if (!state.profile_path || *state.profile_path != profile_path) {
    state.profile_path = std::string(profile_path);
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
    // The loading view goes out before any journal is read.
    publish_history_view(state, {}, {});
  }
  RigNames names = collect_rig_names(shared, known);
  if (state.loaded_generation != generation) {
    state.loaded_generation = generation;
    state.rig_names = names;
    if (!build_history_rows(state, source)) mark_failed(state);
  }
  apply_rig_labels(state, std::move(names));
  publish_current(state, shared, pricing);
}

void build_history_view(HistoryState& state, HistorySource& source, HistoryLoadKind kind, const SharedStatus& shared,
                        const PricingView& pricing, const KnownRigList& known) {
  apply_rig_labels(state, collect_rig_names(shared, known));
  bool failed = false;
  switch (kind) {
    case HistoryLoadKind::MorePrice:
      if (state.price_cursor || state.execution_cursor) {
        // Both pages are read before either list changes.
        std::optional<ExecutionHistoryPage> executions;
        std::optional<CompletedPricingPage> exchanges;
        if (state.execution_cursor) {
          auto page = source.fetch_execution_history_page(state.execution_cursor, kHistoryPageRows);
          if (!page) {
            failed = true;
            break;
          }
          executions = std::move(*page);
        }
        if (state.price_cursor) {
          auto page = source.fetch_pricing_history_page(state.price_cursor, kHistoryPageRows);
          if (!page) {
            failed = true;
            break;
          }
          exchanges = std::move(*page);
        }
        if (executions) {
          for (const OpenExecutionSummary& execution : executions->entries) {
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
          state.execution_cursor = std::move(executions->next);
        }
        if (exchanges) {
          for (const CompletedPricingEntry& entry : exchanges->entries) {
            HistoryRow row = format_expired_readback_block(entry.exchange);
            row.rig_label = format_rig_label(row.rig_id, state.rig_names);
            upsert_history_row(state.price_rows, std::move(row));
          }
          state.price_cursor = std::move(exchanges->next);
        }
        state.price_pages = next_page_count(state.price_pages);
        if (state.price_pages >= kMaxHistoryPages) {
          state.price_cursor.reset();
          state.execution_cursor.reset();
        }
        mark_loaded(state);
      }
      break;
    case HistoryLoadKind::MoreAutomation:
      if (state.automation_cursor) {
        auto page = source.fetch_automation_history_page(state.automation_cursor, kHistoryPageRows);
        if (!page) {
          failed = true;
          break;
        }
        for (const AutomationHistoryRow& entry : page->entries)
          upsert_history_row(state.automation_rows, format_cycle_block(entry));
        state.automation_cursor = page->next_after;
        state.automation_pages = next_page_count(state.automation_pages);
        if (state.automation_pages >= kMaxHistoryPages) state.automation_cursor.reset();
        mark_loaded(state);
      }
      break;
    case HistoryLoadKind::MoreActivity:
      if (state.pending_cursor) {
        auto page = source.fetch_pending_pricing_page(state.pending_cursor, kHistoryPageRows);
        if (!page) {
          failed = true;
          break;
        }
        for (const PricingRow& entry : page->entries) {
          HistoryRow row = format_pending_request_block(entry);
          row.rig_label = format_rig_label(row.rig_id, state.rig_names);
          upsert_history_row(state.pending_rows, std::move(row));
        }
        state.pending_cursor = std::move(page->next);
        state.pending_pages = next_page_count(state.pending_pages);
        if (state.pending_pages >= kMaxHistoryPages) state.pending_cursor.reset();
        mark_loaded(state);
      }
      break;
    case HistoryLoadKind::Refresh: {
      auto generation = source.read_profile_generation();
      if (generation) {
        state.loaded_generation = *generation;
      } else {
        state.loaded_generation.reset();
      }
      failed = !build_history_rows(state, source);
      break;
    }
  }
  if (failed) mark_failed(state);
  publish_current(state, shared, pricing);
}

}  // namespace bw
