
/*
 * Turns single records (a signed review, an automatic cycle, a pending or completed pricing
 * request, an execution) into history rows with a key, a state and a careful sentence. Each key
 * starts with a prefix for its kind of record. The format_ functions for cycles and requests wrap
 * a builder that takes a TextMemo, so a caller with many rows can share one memo between them.
 * Wording claims a settled price only where the record shows it, and text from the pricing
 * service's reviews and permits is redacted before it enters a row.
 */
#include "app/presentation/cycle_outcome_names.h"
#include "app/presentation/history_text_memo.h"
#include "app/redaction/provider_text.h"
#include "core/json/json_values.h"
#include "core/listing/price_units.h"
#include "core/pricing/pending.h"
#include "platform/time/local_time_texts.h"

namespace bw {
namespace {

// Compared for exact equality, version suffix included, with the domain of a completed exchange. A
// match is what makes expired_readback_block show an expired readback instead of a recorded
// response.
constexpr std::string_view kExpiredObservationDomain = "velmorant.brackenway.expired-listing-observation/v1";

// A write MRR did not apply, whether it said so or the readback showed it.
constexpr std::string_view kKeptOldPrice = "MiningRigRentals kept the old price.";
// A write MRR accepted whose listing, read back once its authority ran out,
// showed another price: the write's outcome is known, so the unknown
// outcome's sentence would contradict the status line that says so.
constexpr std::string_view kAcceptedThenBefore =
    "MiningRigRentals accepted the change, but its listing read back later showed the price from before it again; "
    "the change was closed from what the listing shows.";
// Used when the write was accepted but kept_old_price is false.
constexpr std::string_view kAcceptedThenOther =
    "MiningRigRentals accepted the change, but its listing read back later showed another price; the change was "
    "closed from what the listing shows.";

}  // namespace

std::vector<HistoryRow> format_review_block(const PricingView& pricing, const RigNames& names) {
  // The view holds at most one review, so the result has either no row or one.
  if (!pricing.review) return {};
  const SignedReview& review = *pricing.review;
  HistoryRow row;
  row.key = "review:" + review.review_id;
  row.rig_id = review.rig_id;
  row.rig_label = format_rig_label(review.rig_id, names);
  row.title = "Signed pricing review";
  // Any status other than 2 and 3, an unfamiliar one included, reads as Review, so the row always
  // has a state.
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
    // The trailing space joins this to the message. Currency USD and price 1.20, if redaction
    // leaves them as they are, give "Candidate USD 1.20. "; without a candidate the detail starts
    // with the message.
    candidate = "Candidate " + redact_provider_text(review.currency) + " " +
                redact_provider_text(*review.candidate_price) + ". ";
  }
  row.detail =
      candidate + redact_provider_text(review.message) + " Expires " + format_local_datetime(review.expires_at) + ".";
  return {std::move(row)};
}

// The memo lives for this one call, so nothing is reused between rows made this way.
HistoryRow format_cycle_block(const AutomationHistoryRow& entry) {
  TextMemo memo;
  return cycle_block(entry, memo);
}

HistoryRow format_cycle_block(const AutomationHistoryRow& entry, const CycleWrites& writes, const RigNames& names) {
  TextMemo memo;
  return cycle_block(entry, memo, &writes, &names);
}

// Both pointers may be null. Without writes the text comes from the stored code alone; without
// names the settled rigs are looked up in an empty name map.
HistoryRow cycle_block(const AutomationHistoryRow& entry, TextMemo& memo, const CycleWrites* writes,
                       const RigNames* names) {
  HistoryRow row;
  row.key = "auto:" + std::to_string(entry.history_id);
  row.title = "Automatic pricing cycle";
  // There is no default, so a new outcome needs its own case here or its row keeps an empty state.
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
  // The cycle's own results say which rigs' prices settled, whatever its
  // stored code claims.
  std::string outcome;
  // An empty settled list is treated like no writes at all. The settled wording depends on the
  // rigs as well as the code, so it is built directly, while the wording for the code alone goes
  // through the memo.
  if (writes != nullptr && !writes->settled_rig_ids.empty()) {
    // Gives the null case something to refer to. Both arms of the conditional below are const
    // maps, so neither is copied.
    static const RigNames kNoNames;
    std::vector<std::string> settled;
    for (const std::string& rig_id : writes->settled_rig_ids) {
      settled.push_back(memo.named_label(rig_id, names != nullptr ? *names : kNoNames));
    }
    outcome = cycle_outcome_name(entry.detail_code, settled);
  } else {
    outcome = memo.outcome_name(entry.detail_code);
  }
  row.detail = "Local cycle outcome: " + outcome + ". A completed cycle is not proof that a provider price settled.";
  // A negative time is shown as 0; cast directly, -1 would become 18446744073709551615.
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
  // The prefix differs from the "price:" used for a completed exchange, so the same request id
  // gives different keys before and after completion.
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
  // The completion can be absent, so it is tested before its domain is read.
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
  // The exchange keeps no completion time of its own; the signed request's
  // issue time says when it happened.
  if (auto issued = u64_member(exchange.pending.request, "issued_at")) {
    // A request without a readable issue time leaves the completed text empty instead of showing
    // an invented one.
    row.completed = "Requested " + format_local_datetime(*issued);
  }
  return row;
}

// Without a recorded price change this returns nothing and leaves terminal untouched, so a caller
// may rely on terminal only when a row comes back.
std::optional<HistoryRow> format_execution_block(const OpenExecutionSummary& execution, bool& terminal) {
  if (!execution.change) return std::nullopt;
  const PreparedPriceChange& c = *execution.change;
  // The prices came from the pricing service's permit.
  const std::string currency = redact_provider_text(c.currency);
  HistoryRow row;
  row.currency = currency;
  row.previous_price = redact_provider_text(c.previous_price);
  row.new_price = redact_provider_text(c.new_price);
  // No recorded unit stays no unit: the redaction would name it "Unavailable".
  if (!c.unit.empty()) row.price_unit = redact_provider_text(c.unit);
  // The capacity and its unit are shown together or not at all, since a number without its unit,
  // or a unit alone, would mislead.
  if (!c.advertised_capacity.empty() && !c.advertised_unit.empty()) {
    row.advertised_capacity = redact_provider_text(c.advertised_capacity);
    row.advertised_unit = redact_provider_text(c.advertised_unit);
  }
  // Built from the row's redacted fields and not from the change itself, so the detail cannot
  // bring back text that redaction removed.
  const std::string change = price_change_text(row.previous_price, row.new_price, row.currency);
  row.key = "exec:" + execution.execution_id;
  row.rig_id = execution.rig_id;
  // Only the id is used here; apply_rig_labels can put the rig's name in later.
  row.rig_label = plain_rig_label(execution.rig_id);
  terminal = is_terminal_entry(execution.latest);
  // An automatic write of a shared rate says so: its price is the one
  // common rate of every rig of the cohort, whatever was set by hand before.
  const std::string shared = execution.shared_rate_rigs > 1
                                 ? " (shared rate of " + std::to_string(execution.shared_rate_rigs) + " rigs)"
                                 : std::string();
  // Three cases: an unrecorded origin adds nothing, true gives for example "Automatic pricing
  // (shared rate of 3 rigs): ", and false gives "Manual Apply: " without the shared part. A count
  // of 1 adds no shared text.
  const std::string origin = !execution.automatic ? std::string()
                             : *execution.automatic ? "Automatic pricing" + shared + ": "
                                                    : std::string("Manual Apply: ");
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
        if (execution.kept_old_price) row.detail = change + ". " + std::string(kKeptOldPrice);
        break;
      case LatestJournalEntry::TerminalNotSent:
      case LatestJournalEntry::PostClaimNotSent:
        row.state = "Not sent";
        break;
      // Takes the terminal entries that have no case above.
      default:
        row.state = "Held";
        // An accepted write has a known outcome, so kept_old_price picks between its two
        // sentences. Without acceptance, a kept price is still stated plainly; otherwise the
        // result is unknown and the sentence leaves the prices out, though the row's price fields
        // still hold them.
        if (execution.write_accepted) {
          row.detail = change + ". " +
                       std::string(execution.kept_old_price ? kAcceptedThenBefore : kAcceptedThenOther) +
                       " No retry was sent.";
        } else {
          row.detail =
              execution.kept_old_price
                  ? change + ". " + std::string(kKeptOldPrice) + " No retry was sent."
                  : "Resolved conservatively \u2014 prior provider result unknown; later listing state superseded "
                    "it. No retry was sent.";
        }
        break;
    }
    // Added once after the switch, so each branch gets the origin and none may add it itself.
    row.detail = origin + row.detail;
    return row;
  }
  row.title = "Price execution";
  // Relies on the declared order of ExecutionPhase: phases before WriteOutcome are in progress,
  // while that phase and later ones are reconciling.
  row.state = execution.phase < ExecutionPhase::WriteOutcome ? "In progress" : "Reconciling";
  row.detail =
      origin + change + ". No terminal provider settlement has been recorded; no applied result is claimed.";
  return row;
}

}  // namespace bw
