/*
 * Reads history through one profile handle and reduces each price execution to a summary row: its
 * price change, phase, latest entry and what the readback showed. Paged reads hand cursor and
 * limit to functions that span the live tables and the sealed segments, and storage errors are
 * narrowed to profile errors on the way out. One piece of state links the calls: execution pages
 * record the oldest segment reached, and load_automatic_execution_ids looks back that far. Fetch
 * the pages before the ids, or the ids cover the live table alone.
 */
#include "app/presentation/profile_history_source.h"

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/json/strict_json.h"
#include "core/pricing/pricing_reply_text.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/archive_history/automation_history_across_segments.h"
#include "profile/operations/archive_history/execution_history_across_segments.h"
#include "profile/operations/archive_history/pricing_history_across_segments.h"
#include "profile/operations/older_database_check.h"
#include "profile/price_journal/archive/archive_open_sentences.h"
#include "profile/price_journal/archive/archive_open_state.h"
#include "profile/price_journal/builders/receipt_and_prewrite.h"
#include "profile/price_journal/tables/price_execution_list.h"

namespace bw {
namespace {

// The history reports profile failures only; a failure below the profile
// (files, platform) reads as Io so it is never taken for a data fault.
ProfileError profile_failure(const StorageError& error) {
  if (error.kind == StorageErrorKind::Profile) return error.profile;
  return ProfileError{ProfileErrorKind::Io};
}

// Moves the value out on success, so large pages are not copied; on failure only the narrowed
// profile error is passed on.
template <class T>
ProfileResult<T> as_profile_result(StorageResult<T> result) {
  if (!result) return Err{profile_failure(result.error())};
  return std::move(*result);
}

// Serves TerminalPayload, which carries its outcome as an enum; the other terminal payloads are
// told apart by type in latest_journal_entry.
LatestJournalEntry terminal_entry(TerminalOutcome outcome) {
  switch (outcome) {
    case TerminalOutcome::Settled:
      return LatestJournalEntry::TerminalApplied;
    case TerminalOutcome::AttemptedNotApplied:
      return LatestJournalEntry::TerminalNotApplied;
    case TerminalOutcome::ObservedAfterUnknown:
      return LatestJournalEntry::TerminalHeld;
    case TerminalOutcome::NotSent:
      return LatestJournalEntry::TerminalNotSent;
  }
  // An outcome outside the enumerators reads as not finished rather than as a success or a
  // refusal.
  return LatestJournalEntry::NonTerminal;
}

// Tries the price-authority form first and the V2 listing form second. Nothing is returned when
// neither applies, and the summary row then has no price change.
std::optional<PreparedPriceChange> prepared_change(const OpenPriceExecution& execution) {
  const Payload& payload = execution.prepared.payload;
  if (const auto before = authority_prewrite_price(execution)) {
    // Currency, new price and unit all come from the authority, so without it there is no change
    // to show, even though the old price is known.
    if (!execution.price_authority) return std::nullopt;
    return PreparedPriceChange{execution.price_authority->currency, std::string(*before),
                               execution.price_authority->candidate_price, execution.price_authority->unit};
  }
  if (const auto* v2 = std::get_if<PreparedListingV2Payload>(&payload)) {
    const ListingOperation& op = v2->operation;
    // A settings operation is not a price change, so the row shows none.
    if (op.kind == ListingOperationKind::ListingSettings) return std::nullopt;
    const ListingSnapshot& before = v2->before_snapshot;
    // An operation that names no unit is read in the unit the listing had before the write: an
    // empty op.unit with a before unit of "TH" gives "TH". Only this form passes on the advertised
    // capacity and its unit.
    return PreparedPriceChange{op.currency, before.price, op.price, op.unit.empty() ? before.price_unit : op.unit,
                               before.advertised_capacity, before.advertised_unit};
  }
  return std::nullopt;
}

// A refusal settles only on a readback of the listing unchanged; an unknown
// outcome says in its signed receipt whether the readback showed the price
// from before the write or a later one.
bool readback_kept_old_price(const OpenPriceExecution& execution) {
  const Envelope* terminal = execution.phase(ExecutionPhase::Terminal);
  // Without a terminal envelope there is no readback to judge yet. False therefore means "not
  // shown to be kept", not "the price changed".
  if (terminal == nullptr) return false;
  if (std::holds_alternative<AttemptedNotAppliedPayload>(terminal->payload)) return true;
  const auto* observed = std::get_if<ObservedAfterUnknownPayload>(&terminal->payload);
  if (observed == nullptr) return false;
  const std::optional<Json> receipt = read_pricing_reply_text(observed->receipt);
  // A receipt that does not parse, or is not an object, proves nothing about the old price and
  // counts as not kept.
  if (!receipt || !receipt->is_object()) return false;
  const auto kind = receipt->find("observation_kind");
  return kind != receipt->end() && kind->is_string() && kind->get_ref<const std::string&>() == "before_observed";
}

// True only for a V2 write outcome holding ListingSubmitted; another payload type in that phase,
// or no write outcome at all, gives false. It speaks of the submission alone: whether the price
// settled is told by the terminal entry.
bool listing_write_accepted(const OpenPriceExecution& execution) {
  const Envelope* written = execution.phase(ExecutionPhase::WriteOutcome);
  if (written == nullptr) return false;
  const auto* outcome = std::get_if<ListingV2WriteOutcomePayload>(&written->payload);
  return outcome != nullptr && std::holds_alternative<ListingSubmitted>(outcome->outcome);
}

// The number of rigs a cohort marker names; 0 for a single-rig marker or
// none. Read for the owner's words only: the cycle's own steps check the
// marker in full.
std::size_t shared_rate_members(const std::optional<DigestedDocument>& collection) {
  if (!collection) return 0;
  const std::vector<std::uint8_t>& bytes = collection->document;
  // The view borrows the document's bytes without copying them; the collection outlives the parse,
  // so it stays valid.
  const auto marker = parse_bounded_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!marker || !marker->is_object()) return 0;
  const auto cohort = marker->find("cohort_digest");
  const auto members = marker->find("members");
  // Both fields must be present with the right type. A marker with a string cohort_digest and a
  // members array of three gives 3; the same array without the digest gives 0, as for a single
  // rig.
  if (cohort == marker->end() || !cohort->is_string() || members == marker->end() || !members->is_array()) return 0;
  return members->size();
}

}  // namespace

LatestJournalEntry latest_journal_entry(const OpenPriceExecution& execution) {
  const Envelope* terminal = execution.phase(ExecutionPhase::Terminal);
  if (terminal == nullptr) {
    // With no terminal envelope, an execution still at its prepared entry has no outcome to report
    // (None); any later phase is under way (NonTerminal).
    return payload_phase(execution.latest.payload) == ExecutionPhase::Prepared ? LatestJournalEntry::None
                                                                                : LatestJournalEntry::NonTerminal;
  }
  // Picks the branch by the payload's type. Only TerminalPayload needs a second look, at the
  // outcome inside it; the other three types each name one result.
  return std::visit(
      [](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, TerminalPayload>) {
          return terminal_entry(p.outcome);
        } else if constexpr (std::is_same_v<P, PostClaimNotSentPayload>) {
          return LatestJournalEntry::PostClaimNotSent;
        } else if constexpr (std::is_same_v<P, AttemptedNotAppliedPayload>) {
          return LatestJournalEntry::AttemptedNotApplied;
        } else if constexpr (std::is_same_v<P, ObservedAfterUnknownPayload>) {
          return LatestJournalEntry::ObservedAfterUnknown;
        } else {
          // The verified load never puts another payload in the terminal column.
          return LatestJournalEntry::NonTerminal;
        }
      },
      terminal->payload);
}

OpenExecutionSummary summarise_open_execution(const OpenPriceExecution& execution) {
  OpenExecutionSummary summary;
  summary.execution_id = execution.execution_id();
  summary.rig_id = execution.rig_id;
  summary.change = prepared_change(execution);
  summary.phase = payload_phase(execution.latest.payload);
  summary.latest = latest_journal_entry(execution);
  // Set for every entry past the prepared one, so for a NonTerminal row this is the time of its
  // latest step and not of a finish. It depends on summary.latest being filled in above.
  if (summary.latest != LatestJournalEntry::None) summary.completed_at = execution.latest.recorded_at;
  summary.kept_old_price = readback_kept_old_price(execution);
  summary.write_accepted = listing_write_accepted(execution);
  return summary;
}

// Fails as a whole if the handle cannot load; otherwise there is one summary per open execution,
// in the order the handle gave them.
ProfileResult<std::vector<OpenExecutionSummary>> ProfileHistorySource::load_open_price_executions() {
  auto executions = handle_.load_open_price_executions();
  if (!executions) return Err{profile_failure(executions.error())};
  std::vector<OpenExecutionSummary> out;
  out.reserve(executions->size());
  for (const OpenPriceExecution& execution : *executions) out.push_back(summarise_open_execution(execution));
  return out;
}

ProfileResult<ExecutionHistoryPage> ProfileHistorySource::fetch_execution_history_page(
    const std::optional<FinishedExecutionCursor>& after, std::uint16_t limit) {
  // The live journal first, then the sealed segments, newest first.
  auto page = fetch_execution_history_across_segments(handle_, after, limit);
  if (!page) return Err{profile_failure(page.error())};
  ExecutionHistoryPage out;
  out.entries.reserve(page->entries.size());
  for (const OpenPriceExecution& execution : page->entries) out.entries.push_back(summarise_open_execution(execution));
  // A page that stops in a segment read every newer one; a last page read
  // them all.
  const std::optional<std::uint32_t> reached = page->next ? page->next->segment : std::uint32_t{0};
  // The mark only moves towards older segments: pages stopping in segment 7, then 5, then a last
  // page leave it at 7, 5 and 0. Re-reading the first page does not raise it again, and a cursor
  // that names no segment leaves it alone.
  if (reached && (!oldest_segment_reached_ || *reached < *oldest_segment_reached_)) oldest_segment_reached_ = reached;
  // The cursor is moved out last, since the segment above is read from it.
  out.next = std::move(page->next);
  return out;
}

ProfileResult<CompletedPricingPage> ProfileHistorySource::fetch_pricing_history_page(
    const std::optional<CompletedPricingCursor>& after, std::uint16_t limit) {
  // The live table first, then the sealed segments, newest first.
  return as_profile_result(fetch_pricing_history_across_segments(handle_, after, limit));
}

ProfileResult<AutomationHistoryPage> ProfileHistorySource::fetch_automation_history_page(
    std::optional<std::int64_t> after, std::uint16_t limit) {
  // Newest first, as every History list: the live rows, then the sealed
  // segments'. A cycle's id here is its position in that list.
  return as_profile_result(fetch_automation_history_across_segments(handle_, after, limit));
}

ProfileResult<std::vector<std::string>> ProfileHistorySource::load_automatic_execution_ids() {
  // The bw:: prefix is needed: inside the class the member of the same name hides the free
  // function.
  auto ids = as_profile_result(bw::load_automatic_execution_ids(handle_));
  // Returns a failed live read as it is, and skips the sealed lookup while no execution page has
  // reached a segment.
  if (!ids || !oldest_segment_reached_) return ids;
  // Results leave the live table with the rotations, after their executions.
  BW_TRY(auto sealed, as_profile_result(load_sealed_automatic_execution_ids(handle_, *oldest_segment_reached_)));
  // Sealed ids are appended as they come, so an id found in both places would appear twice.
  ids->insert(ids->end(), sealed.begin(), sealed.end());
  return ids;
}

// Groups the automation results by cycle id: which executions each cycle wrote, which rigs settled
// and how many rigs shared its rate.
ProfileResult<std::map<std::string, CycleWrites>> ProfileHistorySource::load_cycle_writes() {
  BW_TRY(auto cycles, as_profile_result(load_results_by_cycle(handle_)));
  std::map<std::string, CycleWrites> writes;
  for (const CycleResultRecords& records : cycles) {
    // Creates the entry on first use, so a cycle without results still appears, with empty lists.
    CycleWrites& cycle = writes[records.cycle_id];
    for (const AutomationResult& result : records.results) {
      cycle.execution_ids.push_back(result.binding.provider_execution_id);
      // An execution id is kept for each result, a rig id only for one resolved as Applied. Three
      // results, of which one is applied, one refused and one unresolved, give three execution ids
      // and one settled rig.
      if (result.resolution && result.resolution->outcome == ResultOutcome::Applied) {
        cycle.settled_rig_ids.push_back(result.binding.rig_id);
      }
    }
    cycle.shared_rate_rigs = shared_rate_members(records.collection);
  }
  return writes;
}

ProfileResult<PendingPricingPage> ProfileHistorySource::fetch_pending_pricing_page(
    const std::optional<std::string>& after, std::uint16_t limit) {
  // Qualified with bw:: for the same reason as above; unqualified, the name would find this
  // method.
  return as_profile_result(bw::fetch_pending_pricing_page(handle_, after, limit));
}

ProfileResult<std::uint64_t> ProfileHistorySource::read_profile_generation() {
  auto state = handle_.read_profile_snapshot();
  if (!state) return Err{profile_failure(state.error())};
  // Only the generation number is handed out; the rest of the state is dropped.
  return state->snapshot.generation;
}

// Joins the sentences that apply with single spaces, segment faults first, and returns an empty
// string when there is nothing to report. It covers what the archive has reported up to this call,
// so a later call can differ.
std::string ProfileHistorySource::archive_check_notice() {
  const ArchiveOpenReport& report = handle_.archive().report_so_far();
  std::string notice = segment_faults_notice(report).value_or(std::string());
  for (const auto& sentence : {given_up_sentence(report), digests_pending_sentence(report)}) {
    if (sentence) notice += (notice.empty() ? "" : " ") + *sentence;
  }
  return notice;
}

// The archive notice comes first and the older-database notes follow; the first note gets no
// leading space when the archive had nothing to say.
std::string ProfileHistorySource::sealed_history_notice() {
  std::string notice = archive_check_notice();
  for (const std::string& sentence : older_database_history_notes(handle_)) {
    notice += (notice.empty() ? "" : " ") + sentence;
  }
  return notice;
}

}  // namespace bw
