#include "app/pricing/automatic/cycle_reconcile.h"

#include <utility>
#include <vector>

#include "app/pricing/settling/automatic_write_text.h"
#include "app/pricing/cohort/cohort_apply.h"
#include "app/pricing/cohort/cohort_member_apply.h"
#include "app/pricing/cycle_records/automation_targets.h"
#include "app/pricing/cycle_records/cycle_closing.h"
#include "app/pricing/policy_controls.h"
#include "app/pricing/pricing_step_result.h"
#include "app/pricing/reconciliation/open_execution_reconcile.h"
#include "app/pricing/reconciliation/pricing_attempt_reconcile.h"
#include "app/pricing/settling/listing_settling.h"
#include "core/listing_update/stage_names.h"
#include "core/protocol/service_identity.h"
#include "core/util/sha.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/automation/history_index_operation.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/tables/price_execution_list.h"

namespace bw {
namespace {

// Store failures keep their kind; a listing that says what it waits for is
// that sentence, with its wait. A service or marketplace that did not answer
// as needed leaves the change open to be tried again: said so, with the
// wait it asked for, never as a state or clock at fault. Every other
// local-state failure of the reconciliation is InvalidRequest.
Err<PricingStepFailure> mapped(const ListingSendFailure& failure) {
  if (failure.kind == ListingSendFailureKind::Store && failure.store) return pricing_step_error(*failure.store);
  if (!failure.waiting_sentence.empty()) {
    return Err{PricingStepFailure::sentence(failure.waiting_sentence, failure.retry_after())};
  }
  if (failure.kind == ListingSendFailureKind::Exchange || failure.kind == ListingSendFailureKind::Readback) {
    return Err{PricingStepFailure::sentence(std::string(kReconcileFailed), failure.retry_after())};
  }
  if (failure.clock) return pricing_step_clock_refused();
  return pricing_step_invalid();
}

struct Evidence {
  std::uint8_t kind = 0;  // execution state 8 to 11
  std::int64_t at = 0;
  std::string sha256;
  std::optional<std::string> sentence;  // what the closing says, when it has its own words
  std::string settled;                  // a settled write, named: "Automatic pricing wrote and settled ..."
};

// The permit was requested but no execution was ever opened, so nothing
// reached the marketplace: the permit's verified reply (stored, or
// recovered without a resend) is the evidence that it closed unsent.
ListingSendResult<std::string> recover_unopened_permit(ProfileHandle& handle, RecoverySession& session,
                                                       const AutomationResultBinding& result) {
  BW_TRY_AS(ListingSendFailure::of, auto recovered,
            recover_exchange_by_request_id(handle, session, result.permit_request_id));
  const Pending& permit = recovered.first;
  const auto execution_id = pending_permit_execution_id(permit);
  if (permit.listing_protocol != std::optional<std::string>(std::string(kListingUpdateProtocol)) ||
      pending_operation(permit) != kOpPermit || !execution_id || *execution_id != result.provider_execution_id) {
    return Err{ListingSendFailure::local_state()};
  }
  return std::move(recovered.second.text);
}

PricingStepResult<Evidence> finish_result(ProfileHandle& handle, RecoverySession& session,
                                          const MarketplaceAccess& access, const AutomationResultBinding& result,
                                          std::int64_t started_at) {
  BW_TRY_AS(pricing_step_error, auto executions, handle.load_open_price_executions());
  const OpenPriceExecution* execution = nullptr;
  for (const OpenPriceExecution& e : executions) {
    if (e.execution_id() == result.provider_execution_id) execution = &e;
  }
  if (execution == nullptr) {
    BW_TRY_AS(mapped, auto reply, recover_unopened_permit(handle, session, result));
    // Never stamped before the step it continues.
    const auto now = read_clock_not_before(session.clock, started_at < 0 ? 0 : static_cast<std::uint64_t>(started_at));
    if (!now) return pricing_step_clock_refused();
    return Evidence{static_cast<std::uint8_t>(ExecutionState::TerminalNotSent), static_cast<std::int64_t>(*now),
                    sha256_hex(reply), std::nullopt, std::string()};
  }
  auto ids = new_stage_ids(session.random);
  if (!ids) return pricing_step_invalid();
  // A write that went out is named with what it waits for.
  const auto unsettled = [&execution, &session](const ListingSendFailure& failure) -> Err<PricingStepFailure> {
    if (auto named = unsettled_write_failure(failure, *execution, session.clock)) return Err{std::move(*named)};
    return mapped(failure);
  };
  BW_TRY_AS(unsettled, auto done,
            reconcile_pricing_attempt(handle, session, access, result.provider_execution_id, *ids));
  // The same evidence the cycle's own Apply resolves a member with.
  auto evidence = terminal_member_execution(done);
  if (!evidence) return pricing_step_invalid();
  Evidence found{evidence->final_state, evidence->finished_at, std::move(evidence->evidence_sha256),
                 accepted_write_closed_sentence(done, session.signer.public_key()), std::string()};
  if (found.kind == static_cast<std::uint8_t>(ExecutionState::TerminalSettled)) {
    found.settled = automatic_write_settled_sentence(evidence->rig_id, evidence->price, evidence->currency) + " ";
  }
  return found;
}

SentenceStep ensure_reconcile_history_index(ProfileHandle& handle, const CycleReconcileParts& parts, std::int64_t now) {
  BW_TRY_STATUS_AS(pricing_step_error, install_automation_history_index(handle, now, *parts.pacing_clock));
  return no_sentence();
}

// Every result resolved: the cycle is closed from its last result, unless a
// shared-rate cohort still has members without one.
SentenceStep complete_cycle(ProfileHandle& handle, const CycleReconcileParts& parts, const std::string& cycle_id,
                            const std::vector<AutomationResult>& results, std::uint32_t cadence, std::int64_t now) {
  BW_TRY_AS(pricing_step_error, auto cycle, load_automation_cycle_state(handle, cycle_id));
  BW_TRY_AS(pricing_step_error, auto policy, load_automation_policy(handle, cycle.start.policy_digest));
  // A marker that no longer binds goes on: the closing tells bound from
  // unbound cycles itself.
  if (auto bound = verify_cycle_target(cycle, policy); bound && *bound) {
    BW_TRY_AS(pricing_step_error, auto cohort, load_cycle_cohort(handle, cycle_id));
    if (cohort && results.size() < cohort->marker.members.size()) return no_sentence();
  }
  BW_TRY_STATUS(ensure_reconcile_history_index(handle, parts, now));
  const AutomationResult& last = results.back();
  if (!last.resolution) return pricing_step_invalid();
  BW_TRY_AS(pricing_step_error, auto sentence,
            describe_cycle_outcome(handle, cycle_id, last.resolution->resolved_at, last.resolution->outcome, cadence));
  return std::optional<std::string>(std::move(sentence));
}

}  // namespace

SentenceStep reconcile_listing_state(ProfileHandle& handle, const CycleReconcileParts& parts,
                                     const std::string& cycle_id, std::uint32_t cadence, std::int64_t now) {
  if (parts.access == nullptr || parts.pacing_clock == nullptr) return pricing_step_invalid();
  BW_TRY_AS(pricing_step_error, auto results, load_cycle_results(handle, cycle_id));
  if (results.empty()) return no_sentence();
  const AutomationResult* unresolved = nullptr;
  for (const AutomationResult& r : results) {
    if (r.resolution) continue;
    if (unresolved != nullptr) return pricing_step_invalid();
    unresolved = &r;
  }
  if (unresolved == nullptr) return complete_cycle(handle, parts, cycle_id, results, cadence, now);
  const AutomationResultBinding result = unresolved->binding;

  BW_TRY_AS(pricing_step_error, auto cycle, load_automation_cycle_state(handle, cycle_id));
  if (parts.session == nullptr) return pricing_step_invalid();
  BW_TRY(auto evidence, finish_result(handle, *parts.session, *parts.access, result, cycle.start.started_at));

  BW_TRY_STATUS_AS(pricing_step_error, resolve_cycle_member_result(handle, cycle_id, result.provider_execution_id,
                                                                   evidence.kind, evidence.at, evidence.sha256));
  BW_TRY_STATUS(ensure_reconcile_history_index(handle, parts, evidence.at));
  BW_TRY_AS(pricing_step_error, auto reloaded, load_cycle_results(handle, cycle_id));
  const AutomationResult* mine = nullptr;
  for (const AutomationResult& r : reloaded) {
    if (r.binding.provider_execution_id == result.provider_execution_id) mine = &r;
  }
  if (mine == nullptr || !mine->resolution) return pricing_step_invalid();
  BW_TRY_AS(
      pricing_step_error, auto sentence,
      describe_cycle_outcome(handle, cycle_id, mine->resolution->resolved_at, mine->resolution->outcome, cadence));
  if (evidence.kind == static_cast<std::uint8_t>(ExecutionState::TerminalObservedAfterUnknown)) {
    return std::optional<std::string>(evidence.sentence.value_or(std::string(kObservedAfterUnknownSentence)));
  }
  return std::optional<std::string>(evidence.settled + sentence);
}

}  // namespace bw
