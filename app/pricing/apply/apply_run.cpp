#include "app/pricing/apply/apply_run.h"

#include <algorithm>
#include <utility>

#include "app/common/command_progress.h"
#include "app/pricing/reconciliation/open_execution_reconcile.h"
#include "app/pricing/retained_exchange.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/tables/price_execution_list.h"

namespace bw {
namespace {

ApplyOutcome held_apply(std::string sentence) {
  ApplyOutcome out;
  out.kind = ApplyOutcomeKind::Held;
  out.reason = std::move(sentence);
  return out;
}

// The pacing refusal the owner is told to wait out, as the store gives it.
StorageError provider_wait(std::uint64_t seconds) {
  return StorageError{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::ProviderWait, seconds}};
}

// How often one Apply waits out the pacing before its identity probe.
constexpr int kAdmissionPacingWaits = 2;

StorageResult<ApplyOutcome> failed(ProfileHandle& handle, const ListingSendFailure& failure,
                                   const std::string* execution_id) {
  BW_TRY(auto sentence, describe_apply_failure(handle, failure, execution_id));
  return held_apply(std::move(sentence));
}

StorageResult<ApplyOutcome> run_apply(ApplyRoadParts& parts, std::uint64_t expected_generation,
                                      const std::string& review_id) {
  if (!parts.automatic_cycle_active) {
    BW_TRY(auto reconciled, reconcile_open_execution_once(parts.handle, parts.session, parts.access, parts.backoff,
                                                          parts.monotonic_seconds));
    // The reconciliation wrote to the profile: the Review has to be looked
    // at again before anything else is applied.
    if (reconciled.kind != OpenExecutionReconcileKind::NothingOpen) return held_apply(reconciled.sentence);
  }

  BW_TRY(auto admission, parts.admission.admit(expected_generation, review_id));
  // A pacing wait the Review outlives is waited out here, with its
  // countdown, and the admission asked again: nothing was signed or sent
  // before it, so nothing can be sent twice.
  for (int waits = 0; admission.pacing_wait && waits < kAdmissionPacingWaits; ++waits) {
    const std::uint64_t seconds = *admission.pacing_wait;
    if (parts.access.pacing_wait == nullptr) return Err{provider_wait(seconds)};
    bool waited = false;
    {
      const PacingWaitPurpose purpose(kApplyPacingWaitText);
      waited = parts.access.pacing_wait->wait(seconds, parts.access.cancel);
    }
    if (!waited) return held_apply(std::string(kApplyStoppedDuringWait));
    BW_TRY(admission, parts.admission.admit(expected_generation, review_id));
  }
  if (admission.pacing_wait) return Err{provider_wait(*admission.pacing_wait)};
  if (admission.held) return held_apply(*admission.held);
  if (admission.fresh_review) {
    ApplyOutcome out;
    out.kind = ApplyOutcomeKind::FreshReview;
    out.fresh_review = admission.fresh_review;
    return out;
  }
  if (!admission.permit) return held_apply(std::string(kApplyInvalidState));

  auto permitted = obtain_listing_permit(parts.handle, parts.session, expected_generation, *admission.permit);
  if (!permitted) return failed(parts.handle, permitted.error(), nullptr);
  auto ids = new_stage_ids(parts.session.random);
  if (!ids) return held_apply(std::string(kApplyInvalidState));
  std::string refusal_message;
  auto done = send_listing_update(parts.handle, parts.session, parts.access, parts.journal_binding, *permitted,
                                  *ids, &refusal_message);
  if (!done) return failed(parts.handle, done.error(), &permitted->execution.execution_id);

  ApplyOutcome out;
  out.rig_id = admission.rig_id;
  out.price = admission.price;
  out.currency = admission.currency;
  out.price_unit = admission.price_unit;
  switch (done->state) {
    case ExecutionState::TerminalSettled: out.kind = ApplyOutcomeKind::AppliedSettled; break;
    case ExecutionState::TerminalAttemptedNotApplied:
      out.kind = ApplyOutcomeKind::AttemptNotApplied;
      out.refusal_message = std::move(refusal_message);
      break;
    default: return held_apply(std::string(describe_reconciled_state(done->state)));
  }
  return out;
}

}  // namespace

bool may_have_written(ProfileHandle& handle, const std::string& execution_id) {
  auto executions = handle.load_open_price_executions();
  if (!executions) return true;  // unreadable: assume the worst, never claim nothing was sent
  // The state keeps every execution, terminal ones too: one it does not
  // hold was never prepared, and a write is sent only after that.
  const auto found = std::find_if(executions->begin(), executions->end(), [&](const OpenPriceExecution& e) {
    return e.execution_id() == execution_id;
  });
  if (found == executions->end()) return false;
  const ExecutionState s = found->state;
  return s != ExecutionState::PreparedOnly && s != ExecutionState::Armed && s != ExecutionState::ClaimStarted &&
         s != ExecutionState::ServerClaimRecorded && s != ExecutionState::TerminalNotSent;
}

StorageResult<std::string> describe_apply_failure(ProfileHandle& handle, const ListingSendFailure& failure,
                                                  const std::string* execution_id) {
  // Once the write may have been sent the owner is told so, whatever
  // failed after it; a full disk that stopped its readback is named.
  if (execution_id != nullptr && may_have_written(handle, *execution_id)) {
    std::string unsettled(kApplyWriteUnsettled);
    if (failure.disk_full()) unsettled.append(" ").append(kSettleDiskFullText);
    return unsettled;
  }
  if (failure.kind == ListingSendFailureKind::Store && failure.store) {
    // A road refused for want of room sent nothing: the limit's own sentence.
    if (failure.store->kind == StorageErrorKind::Profile &&
        failure.store->profile.kind == ProfileErrorKind::LimitReached) {
      return std::string(lifetime_limit_sentence(failure.store->profile.limit));
    }
    return Err{*failure.store};
  }
  if (failure.kind == ListingSendFailureKind::Exchange) return std::string(kServiceDidNotComplete);
  return std::string(kApplyInvalidState);
}

StorageResult<ApplyOutcome> SingleRigApply::apply(std::uint64_t expected_generation, const std::string& review_id) {
  return run_apply(parts_, expected_generation, review_id);
}

}  // namespace bw
