#include "app/pricing/automatic/automatic_pricing_step.h"

#include <utility>

#include "app/pricing/apply/apply_admission.h"
#include "app/pricing/cohort/cohort_member_apply.h"
#include "app/pricing/automatic/cycle_apply.h"
#include "app/pricing/reconciliation/cycle_reconcile.h"

namespace bw {
namespace {

PricingStepResult<std::optional<std::string>> run_step(const AutomaticPricingParts& parts, RecoveryBackoff& backoff,
                                                       ProfileHandle& handle, const std::atomic<bool>& shutdown) {
  if (parts.clock == nullptr || parts.random == nullptr || parts.pacing_clock == nullptr || parts.account == nullptr) {
    return Err{PricingStepFailure::of(StorageError{StorageErrorKind::InvalidRequest})};
  }
  SignedServiceClient* client = parts.account->session_client();
  // The session's signer and client for this step only.
  std::optional<RecoverySession> session;
  if (client != nullptr) {
    session.emplace(RecoverySession{*client, client->signer(), *parts.random, client->trusted_keys(), *parts.clock});
  }
  AutomaticCycleEnvironment env;
  env.review = ReviewEnvironment{parts.account, {}, parts.clock, parts.random, RotationThresholds{}};
  env.shared_review = SharedReviewEnvironment{parts.account, parts.clock, parts.random};
  env.pacing_clock = parts.pacing_clock;
  env.stop_requested = &shutdown;
  env.ready_nonce_store = parts.ready_nonce_store;
  env.resume_backoff = &backoff;

  if (session && parts.access != nullptr) {
    const CohortMemberRoad road{handle, &*session, *parts.access,
                                parts.journal_binding};
    CycleApplyParts apply;
    apply.cohort = CohortApplyEnvironment{parts.account, parts.credentials, make_cohort_member_apply(road),
                                          parts.clock,   parts.random,      parts.access->pacing_wait,
                                          &parts.access->cancel};
    ApplyAdmissionEnvironment admission;
    admission.account = parts.account;
    admission.credentials = parts.credentials;
    admission.clock = parts.clock;
    admission.random = parts.random;
    apply.single_rig_admission = std::move(admission);
    apply.single_rig_permit = make_linked_permit_run(road);
    apply.session = parts.account;
    env.quote_and_apply = make_cycle_quote_and_apply(std::move(apply));
    // Only a cycle that can write waits for the write's pacing.
    env.write_pacing = read_cycle_write_wait;
    env.reconcile = make_cycle_reconciler(CycleReconcileParts{
        &*session, parts.access, parts.pacing_clock});
  }
  return run_automatic_cycle(handle, env);
}

}  // namespace

TickAutomaticStep make_automatic_pricing_step(AutomaticPricingParts parts, RecoveryBackoff& backoff) {
  return [parts = std::move(parts), &backoff](ProfileHandle& handle, const std::atomic<bool>& shutdown) {
    return run_step(parts, backoff, handle, shutdown);
  };
}

}  // namespace bw
