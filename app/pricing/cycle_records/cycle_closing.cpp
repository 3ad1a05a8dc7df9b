/*
 * Ends an automatic pricing cycle in the profile store: an outcome becomes a held code, a terminal
 * stage and an owner sentence, and the automation head gets its next due time.
 * describe_cycle_outcome takes one of three paths: an unbound closing when the target marker does
 * not verify against the cycle's policy, a cohort settlement, or a single-rig closing. A member's
 * result has to be resolved before its cohort can settle. On a closing path the held stage is
 * written before the terminal stage, and the reschedule comes last.
 */
#include "app/pricing/cycle_records/cycle_closing.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/pricing/cycle_records/cycle_codes.h"
#include "app/pricing/cycle_records/cycle_history.h"
#include "app/pricing/policy_controls.h"
#include "app/pricing/pricing_step_result.h"
#include "app/pricing/rig_list_text.h"
#include "app/pricing/time_limits.h"
#include "core/dispatch/pending_decode.h"
#include "core/pricing/pricing_reply_text.h"
#include "profile/open_profile/credentials/profile_secrets.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/automation/automation_writes.h"
#include "profile/price_journal/execution/open_price_execution.h"

namespace bw {
namespace {

// Read just before a write and not kept across writes: a closing makes several of them, and each
// is passed the generation as it stands at that moment.
StorageResult<std::uint64_t> current_generation(ProfileHandle& handle) {
  BW_TRY(auto generation, handle.current_generation());
  return generation;
}

StorageStatus record_stage(ProfileHandle& handle, const std::string& cycle_id, CycleStage stage) {
  BW_TRY(auto generation, current_generation(handle));
  BW_TRY_STATUS(record_cycle_stage(handle, generation, cycle_id, std::move(stage)));
  return Ok<StorageError>();
}

// Moves the head's due time and carries its revision and backoff over. The head is loaded again
// here because the callers have just written the terminal stage. A disabled head is an error, not
// a no-op, so a caller that may meet one tests enabled first, as close_unbound does.
StorageStatus reschedule_enabled_head(ProfileHandle& handle, std::int64_t due) {
  BW_TRY(auto head, load_automation_head(handle));
  // The store keeps the revision unsigned but the reschedule takes it signed, so a value above
  // kTimeMax is refused instead of being narrowed. The backoff below gets the same test.
  if (!head.enabled || head.revision > static_cast<std::uint64_t>(kTimeMax)) return storage_invalid();
  std::optional<std::int64_t> backoff;
  if (head.backoff_until) {
    if (*head.backoff_until > static_cast<std::uint64_t>(kTimeMax)) return storage_invalid();
    backoff = static_cast<std::int64_t>(*head.backoff_until);
  }
  BW_TRY(auto generation, current_generation(handle));
  BW_TRY_STATUS(reschedule_automation(handle, generation, static_cast<std::int64_t>(head.revision), due, backoff));
  return Ok<StorageError>();
}

// A non-object, an absent key and a value that is not a string all give nullopt, which compares
// unequal to any expected text. read_cycle_cohort can therefore compare directly, without testing
// types first.
std::optional<std::string> text_at(const Json& object, std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The single-rig closing of a member outcome; a held member is told apart
// by the state its provider execution ended in.
StorageResult<ProviderClosing> single_rig_closing(ProfileHandle& handle, const std::string& cycle_id,
                                                  ResultOutcome outcome) {
  switch (outcome) {
    case ResultOutcome::Applied:
      return kClosingApplied;
    case ResultOutcome::NotSent:
      return kClosingNotSent;
    case ResultOutcome::Reconciled:
      return kClosingReconciled;
    case ResultOutcome::Failed:
      return kClosingFailed;
    case ResultOutcome::Held:
      break;
  }
  // Held covers two provider endings, so the cycle's result leads to its execution and the state
  // there decides. A missing result or another state, such as a settled execution under a Held
  // outcome, has no closing and is refused. Callers ask before they write, so the cycle is then
  // still open.
  BW_TRY(auto result, load_cycle_result(handle, cycle_id));
  if (!result) return storage_invalid();
  BW_TRY(auto execution, handle.find_open_price_execution((result)->binding.provider_execution_id));
  if (execution.state == ExecutionState::TerminalAttemptedNotApplied) return kClosingNotApplied;
  if (execution.state == ExecutionState::TerminalObservedAfterUnknown) return kClosingObserved;
  return storage_invalid();
}

// Closes a cycle whose marker did not verify. The closing's unbound_detail is written in place of
// its detail, and check_unbound in cycle_history.cpp later recognises the row by that text. The
// due time ignores single targets: closed at 10,000 with a cadence of 3,600, the head is due at
// 13,600.
StorageResult<std::string> close_unbound(ProfileHandle& handle, const std::string& cycle_id,
                                         const ProviderClosing& closing, std::int64_t terminal_at,
                                         std::uint32_t cadence) {
  BW_TRY(auto cycle, load_automation_cycle_state(handle, cycle_id));
  // A closing dated before its own cycle began points at the clock, so it has its own error, apart
  // from storage_invalid. Equal times pass.
  if (terminal_at < cycle.start.started_at) return storage_clock_refused();
  // Subtracting the cadence on the right keeps the test itself from overflowing; once it passes,
  // terminal_at + cadence is at most kTimeMax.
  if (cadence == 0 || terminal_at <= 0 || terminal_at > kTimeMax - cadence) return storage_invalid();
  // Loaded before the first write, so that an unreadable head leaves the cycle untouched.
  BW_TRY(auto head, load_automation_head(handle));
  // The held code names the marker, not closing.held_code; what the provider did stays readable
  // from the outcome and the unbound detail. An applied closing gets no held stage, and a held
  // code already present is kept.
  if (closing.outcome != CycleOutcome::Applied && !cycle.held_code) {
    BW_TRY_STATUS(record_stage(handle, cycle_id, HeldStage{std::string(kHeldMarkerIntegrity)}));
  }
  BW_TRY_STATUS(record_stage(handle, cycle_id,
                             TerminalStage{closing.outcome, terminal_at, std::string(closing.unbound_detail)}));
  // A closing that cannot be trusted to name its target makes every target
  // rest a full cadence.
  if (head.enabled) {
    BW_TRY_STATUS(reschedule_enabled_head(handle, terminal_at + cadence));
  }
  return std::string(closing.sentence);
}

// The members settled without a write, said after the cycle's sentence.
std::string unchanged_clause(const std::vector<TargetPair>& unchanged) {
  // The caller appends the clause as it is, so nothing to say must give an empty text. Otherwise
  // the clause brings its own leading space.
  if (unchanged.empty()) return {};
  std::vector<std::string> ids;
  for (const TargetPair& pair : unchanged) ids.push_back(pair.first);
  std::string named = rig_list_text(ids);
  // Lets the list open a sentence by replacing its first character, so the list text must be
  // non-empty and begin with that letter.
  named[0] = 'R';
  return " " + named + " already listed the shared rate, so nothing was written for " +
         (unchanged.size() == 1 ? "it." : "them.");
}

// Sorts the members into those with a result and those found already at the rate. While some
// belong to neither, it returns a progress sentence and writes nothing, so the cycle stays open.
// Once all are covered it closes the cycle, as Applied or as Held.
StorageResult<std::string> settle_cohort(ProfileHandle& handle, const std::string& cycle_id,
                                         const CycleCohort& cohort, std::uint32_t cadence,
                                         const std::vector<TargetPair>& unchanged, std::int64_t observed_at) {
  BW_TRY(auto results, load_cycle_results(handle, cycle_id));
  const auto& members = cohort.marker.members;
  if (results.size() > members.size()) return storage_invalid();
  std::vector<TargetPair> done;
  for (const AutomationResult& result : results) {
    // The marker stores its currencies as text, so the binding's currency is converted before the
    // pairs are compared.
    TargetPair pair{result.binding.rig_id, std::string(pricing_currency_text(result.binding.currency))};
    if (std::find(members.begin(), members.end(), pair) == members.end()) return storage_invalid();
    done.push_back(std::move(pair));
  }
  // A member already at the common rate needs no write: it counts as
  // settled, once, when it is a member without a result.
  std::vector<TargetPair> at_rate;
  for (const TargetPair& pair : unchanged) {
    if (std::find(members.begin(), members.end(), pair) == members.end()) return storage_invalid();
    // Counting a member twice could make the cohort look complete while another is still waiting.
    // With members A, B and C, a result for A and unchanged holding A, B and B, done has one entry
    // and at_rate one, which gives 2/3.
    if (std::find(done.begin(), done.end(), pair) != done.end()) continue;
    if (std::find(at_rate.begin(), at_rate.end(), pair) != at_rate.end()) continue;
    at_rate.push_back(pair);
  }
  const std::string clause = unchanged_clause(at_rate);
  const std::size_t covered = done.size() + at_rate.size();
  if (covered < members.size()) {
    return "Automatic shared pricing completed " + std::to_string(covered) + "/" + std::to_string(members.size()) +
           " members; the next member remains queued." + clause;
  }
  // The observation time counts only if a member was settled by observation. Results resolved at
  // 500 and 700 give 700; with another member seen at the rate at 900, the cycle closes at 900.
  std::int64_t settled_at = at_rate.empty() ? 0 : observed_at;
  // Stays true when there are no results, so a cohort whose members were all at the rate already
  // closes as Applied.
  bool all_applied = true;
  for (const AutomationResult& result : results) {
    // Coverage counts results whether resolved or not, so a full cohort can still hold an open
    // one. It is refused here, before any write.
    if (!result.resolution) return storage_invalid();
    settled_at = std::max(settled_at, result.resolution->resolved_at);
    all_applied = all_applied && result.resolution->outcome == ResultOutcome::Applied;
  }
  if (all_applied) {
    BW_TRY_STATUS(close_cycle_and_schedule(handle, cycle_id, std::nullopt, CycleOutcome::Applied,
                                           kDetailSharedSettled, settled_at, cadence));
    return std::string(kSharedSettledSentence) + clause;
  }
  // One member that was not applied is enough to hold the whole cycle: two applied and one not
  // sent close as Held, and the two keep their results.
  BW_TRY_STATUS(close_cycle_and_schedule(handle, cycle_id, kHeldSharedMemberQueued, CycleOutcome::Held,
                                         kDetailSharedPartial, settled_at, cadence));
  return std::string(kSharedPartialSentence) + clause;
}

}  // namespace

// The common last step of a bound closing. It does not compare terminal_at with the cycle's start;
// close_cycle_and_schedule does so before calling. Pass a due time only for an enabled head,
// because a disabled one is refused after the terminal stage has already been written.
StorageStatus close_cycle(ProfileHandle& handle, const std::string& cycle_id,
                          std::optional<std::string_view> held_code, CycleOutcome outcome,
                          std::string_view detail, std::int64_t terminal_at, std::optional<std::int64_t> due) {
  if (terminal_at <= 0 || (due && *due <= 0)) return storage_invalid();
  BW_TRY(auto cycle, load_automation_cycle_state(handle, cycle_id));
  // A held code already written stays: the stage is written once.
  if (held_code && !cycle.held_code) {
    BW_TRY_STATUS(record_stage(handle, cycle_id, HeldStage{std::string(*held_code)}));
  }
  BW_TRY_STATUS(record_stage(handle, cycle_id, TerminalStage{outcome, terminal_at, std::string(detail)}));
  if (due) return reschedule_enabled_head(handle, *due);
  return Ok<StorageError>();
}

// Works out the due time first and writes last, so an unreadable policy or history leaves the
// cycle open. Without a marker, or when the policy's bounds are incomplete, the due time is simply
// terminal_at plus the cadence.
StorageStatus close_cycle_and_schedule(ProfileHandle& handle, const std::string& cycle_id,
                                       std::optional<std::string_view> held_code, CycleOutcome outcome,
                                       std::string_view detail, std::int64_t terminal_at, std::uint32_t cadence) {
  BW_TRY(auto cycle, load_automation_cycle_state(handle, cycle_id));
  if (terminal_at < cycle.start.started_at) return storage_clock_refused();
  if (terminal_at <= 0 || cadence == 0 || terminal_at > kTimeMax - cadence) return storage_invalid();
  BW_TRY(auto head, load_automation_head(handle));
  // With the head turned off there is nothing to schedule, so neither policy nor history is read
  // and trouble in them cannot stop the closing.
  if (!head.enabled) return close_cycle(handle, cycle_id, held_code, outcome, detail, terminal_at, std::nullopt);

  BW_TRY(auto marker, load_cycle_target(cycle));
  std::int64_t due = terminal_at + cadence;
  if (marker) {
    if (!head.policy_digest || head.policy_digest->empty()) return storage_invalid();
    // This is the head's present policy, not the one the cycle started under, because the due time
    // is for the next cycle.
    BW_TRY(auto policy, load_automation_policy(handle, *head.policy_digest));
    if (has_complete_policy_bounds(policy)) {
      BW_TRY(auto times, recent_target_times(handle, terminal_at, cadence));
      // This closing is not in the history yet, so its target is added by hand. If the target is
      // already there, the later time wins.
      auto [slot, inserted] = times.emplace(TargetPair{(marker)->rig_id, (marker)->currency}, terminal_at);
      if (!inserted) slot->second = std::max(slot->second, terminal_at);
      BW_TRY(auto targets, build_automation_targets(policy));
      // With a cadence of 3,600, this cycle's target closed at 10,000 rests until 13,600 and
      // another priced at 8,000 until 11,600, so the head is due at 11,600. A target without a
      // recent time makes it due at terminal_at.
      BW_TRY(auto next, pick_due_target(targets, times, terminal_at, cadence));
      due = next.next_due;
    }
  }
  return close_cycle(handle, cycle_id, held_code, outcome, detail, terminal_at, due);
}

// member_outcome decides the unbound and single-rig closings; a cohort is judged by its stored
// results, and terminal_at serves as the time its unchanged members were observed.
StorageResult<std::string> describe_cycle_outcome(ProfileHandle& handle, const std::string& cycle_id,
                                                  std::int64_t terminal_at, ResultOutcome member_outcome,
                                                  std::uint32_t cadence, const std::vector<TargetPair>& unchanged) {
  BW_TRY(auto cycle, load_automation_cycle_state(handle, cycle_id));
  if (terminal_at < 0 || terminal_at < cycle.start.started_at) return storage_clock_refused();
  BW_TRY(auto policy, load_automation_policy(handle, cycle.start.policy_digest));
  auto bound = verify_cycle_target(cycle, policy);
  // A failed check and an empty binding are treated alike. The error is not passed on, since the
  // cycle still has to be closed.
  if (!bound || !*bound) {
    BW_TRY(auto closing, single_rig_closing(handle, cycle_id, member_outcome));
    return close_unbound(handle, cycle_id, closing, terminal_at, cadence);
  }
  BW_TRY(auto cohort, load_cycle_cohort(handle, cycle_id));
  if (cohort) return settle_cohort(handle, cycle_id, *cohort, cadence, unchanged, terminal_at);
  BW_TRY(auto closing, single_rig_closing(handle, cycle_id, member_outcome));
  BW_TRY_STATUS(close_cycle_and_schedule(handle, cycle_id, closing.held_code, closing.outcome, closing.detail,
                                         terminal_at, cadence));
  return std::string(closing.sentence);
}

// Records one member's outcome and leaves the cycle open. settle_cohort later reads the outcome
// and resolved_at stored here.
StorageStatus resolve_cycle_member_result(ProfileHandle& handle, const std::string& cycle_id,
                                          const std::string& provider_execution_id, std::uint8_t execution_state,
                                          std::int64_t resolved_at, const std::string& evidence_sha256) {
  BW_TRY(auto cycle, load_automation_cycle_state(handle, cycle_id));
  if (resolved_at < 0 || resolved_at < cycle.start.started_at) return storage_clock_refused();
  ResultOutcome outcome{};
  switch (static_cast<ExecutionState>(execution_state)) {
    case ExecutionState::TerminalSettled:
      outcome = ResultOutcome::Applied;
      break;
    // Both states become Held, so the result alone no longer tells them apart; single_rig_closing
    // goes back to the execution for that.
    case ExecutionState::TerminalAttemptedNotApplied:
    case ExecutionState::TerminalObservedAfterUnknown:
      outcome = ResultOutcome::Held;
      break;
    case ExecutionState::TerminalNotSent:
      outcome = ResultOutcome::NotSent;
      break;
    default:
      return storage_invalid();
  }
  auto resolution = new_digest_reference(outcome, resolved_at, evidence_sha256);
  if (!resolution) return storage_invalid();
  BW_TRY(auto generation, current_generation(handle));
  BW_TRY_STATUS(resolve_cycle_result(handle, generation, provider_execution_id, std::move(resolution).value()));
  return Ok<StorageError>();
}

// Rebuilds a cohort from the exchange stored in the cycle and checks that it is the one the marker
// describes. An empty optional means the cycle is not a cohort; a cohort whose parts disagree is
// an error.
StorageResult<std::optional<CycleCohort>> read_cycle_cohort(const AutomationCycle& cycle,
                                                            const Ed25519PublicKey& installation_key) {
  BW_TRY(auto marker, load_cycle_target(cycle));
  if (!marker || !(marker)->cohort_digest) return std::optional<CycleCohort>{};
  const CyclePricingExchange exchange = pending_pricing_request_of(cycle);
  if (exchange.request == nullptr || exchange.reply == nullptr) return storage_invalid();
  const std::string_view request_text(reinterpret_cast<const char*>(exchange.request->data()),
                                      exchange.request->size());
  auto request = decode_pending_record(request_text, installation_key);
  if (!request) return storage_invalid();
  std::string reply_document(exchange.reply->begin(), exchange.reply->end());
  // Read by the rules it was verified under, so a signed reply that was
  // accepted is the same tree here.
  auto reply = read_pricing_reply_text(reply_document);
  if (!reply || !reply->is_object()) return storage_invalid();

  const AutomationTarget& target = *marker;
  if (text_at(*reply, "cohort_digest") != target.cohort_digest) return storage_invalid();
  const auto members = reply->find("cohort_members");
  const auto quotes = reply->find("member_quotes");
  // Equal lengths let the loop below index both arrays by the marker's position.
  if (members == reply->end() || quotes == reply->end() || !members->is_array() || !quotes->is_array() ||
      members->size() != target.members.size() || quotes->size() != target.members.size()) {
    return storage_invalid();
  }
  // Order counts: entry i of both lists must name member i of the marker. A marker of A, B with
  // quotes for B, A is refused although the members are the same.
  for (std::size_t i = 0; i < target.members.size(); ++i) {
    const auto& [rig_id, currency] = target.members[i];
    for (const Json* entry : {&(*members)[i], &(*quotes)[i]}) {
      if (text_at(*entry, "rig_id") != rig_id || text_at(*entry, "currency") != currency) return storage_invalid();
    }
  }
  return std::optional<CycleCohort>{
      CycleCohort{target, std::move(request).value(), std::move(reply).value(), std::move(reply_document)}};
}

StorageResult<std::optional<CycleCohort>> load_cycle_cohort(ProfileHandle& handle, const std::string& cycle_id) {
  BW_TRY(auto cycle, load_automation_cycle_state(handle, cycle_id));
  // The identity is read only for a cohort marker.
  BW_TRY(auto marker, load_cycle_target(cycle));
  if (!marker || !(marker)->cohort_digest) return std::optional<CycleCohort>{};
  BW_TRY(auto identity, read_installation_identity(handle));
  return read_cycle_cohort(cycle, identity.signing_key.public_key());
}

}  // namespace bw
