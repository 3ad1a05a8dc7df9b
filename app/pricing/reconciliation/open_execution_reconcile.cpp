/*
 * Makes one paced attempt to finish the profile's open execution and turns the outcome into a
 * sentence for the owner. The journal is read first, then the backoff decides whether a try is
 * due, and only then does reconcile_pricing_attempt do the work. Each attempt's result goes back
 * into the caller's backoff, which is what links one command to the next.
 */
#include "app/pricing/reconciliation/open_execution_reconcile.h"

#include <utility>

#include "app/pricing/settling/listing_settling.h"
#include "app/pricing/reconciliation/pricing_attempt_reconcile.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/tables/price_execution_list.h"

namespace bw {

std::string_view describe_reconciled_state(ExecutionState state) {
  switch (state) {
    case ExecutionState::TerminalSettled: return kReconciledSettled;
    case ExecutionState::TerminalAttemptedNotApplied: return kReconciledNotApplied;
    case ExecutionState::TerminalObservedAfterUnknown: return kReconciledObserved;
    case ExecutionState::TerminalNotSent: return kReconciledNotSent;
    // A state outside the four terminal ones above gets the not-yet-reconciled sentence, so no
    // outcome is claimed for it.
    default: return kReconcileFailed;
  }
}

std::string reconcile_failed_on_full_disk() {
  std::string text(kReconcileFailed);
  text.append(" ").append(kSettleDiskFullText);
  return text;
}

StorageResult<OpenExecutionReconcile> reconcile_open_execution_once(ProfileHandle& handle, RecoverySession& session,
                                                                    const MarketplaceAccess& access,
                                                                    RecoveryBackoff& backoff,
                                                                    std::uint64_t monotonic_now) {
  BW_TRY(auto executions, handle.load_open_price_executions());
  const OpenPriceExecution* open = nullptr;
  for (const OpenPriceExecution& e : executions) {
    if (!e.is_terminal()) {
      open = &e;
      break;
    }
  }
  OpenExecutionReconcile out;
  if (open == nullptr) {
    // With nothing open the old wait is dropped, so it cannot hold back the first try for a later
    // execution.
    backoff.record_success();
    return out;
  }
  // The wait ends at its own second: after a failure at 100 with a wait of 10, a call at 109 is
  // Waiting and one at 110 tries again.
  if (!backoff.may_attempt(monotonic_now)) {
    out.kind = OpenExecutionReconcileKind::Waiting;
    out.retry_at = backoff.not_before().value_or(monotonic_now);
    out.sentence = std::string(kReconcileFailed);
    return out;
  }
  const std::string execution_id = open->execution_id();
  auto failed = [&](ListingSendFailure failure) {
    out.kind = OpenExecutionReconcileKind::Failed;
    // A full disk's wait stays short, so the try after space is freed is
    // not held back minutes by the tries the disk refused.
    const std::uint64_t wait = failure.disk_full() ? backoff.record_disk_full(monotonic_now)
                                                   : backoff.record_failure(monotonic_now, failure.retry_after());
    out.retry_at = monotonic_now + wait;
    // A listing that says what it waits for is named; the clock is not. A
    // full disk is named with the way on.
    out.sentence = failure.waiting_sentence.empty() ? std::string(kReconcileFailed) : failure.waiting_sentence;
    // This comes after the waiting sentence so that a full disk wins over it, and before `failure`
    // is moved from.
    if (failure.disk_full()) out.sentence = reconcile_failed_on_full_disk();
    out.failure = std::move(failure);
    // The execution is read again because the failed attempt may have journaled further phases. If
    // this read fails too, `execution` stays empty and the outcome is still Failed.
    if (auto now_open = handle.find_open_price_execution(execution_id)) out.execution = std::move(now_open).value();
    return out;
  };
  auto ids = new_stage_ids(session.random);
  // Failing to make the stage ids counts as a failed attempt and is paced like one, though nothing
  // was reconciled.
  if (!ids) return failed(ids.error());
  auto closed = reconcile_pricing_attempt(handle, session, access, execution_id, *ids);
  if (!closed) return failed(closed.error());
  backoff.record_success();
  out.kind = OpenExecutionReconcileKind::Closed;
  // The sentence for an accepted write comes first, when there is one; the state's general
  // sentence is the fallback. `closed` is read here before it is moved out below.
  out.sentence = accepted_write_closed_sentence(*closed, session.signer.public_key())
                     .value_or(std::string(describe_reconciled_state(closed->state)));
  out.execution = std::move(closed).value();
  return out;
}

PricingStepResult<std::string> OpenExecutionReconciliation::reconcile(ProfileHandle& handle) {
  // Only a failed first read becomes an error here. Failed and Waiting return as ordinary values,
  // so the caller sees them by their sentence alone.
  BW_TRY_AS(PricingStepFailure::of, auto done,
            reconcile_open_execution_once(handle, session_, access_, backoff_, monotonic_seconds_));
  return std::move(done.sentence);
}

}  // namespace bw
