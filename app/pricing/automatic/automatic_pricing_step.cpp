/*
 * Assembles what one automatic pricing step needs from the parts held for the open profile and
 * hands it to run_automatic_cycle. The pieces are locals of a single call joined by pointers: the
 * member road points at the session, the Apply parts at that road, and the cycle's road at the
 * Apply and reconciliation parts, so the run has to finish inside the block that owns them. The
 * road chosen decides how far a cycle may go: a full one can write, the other at most readies the
 * nonce store.
 */
#include "app/pricing/automatic/automatic_pricing_step.h"

#include <utility>

#include "app/pricing/apply/apply_admission.h"
#include "app/pricing/automatic/automatic_cycle.h"
#include "app/pricing/cohort/cohort_member_apply.h"
#include "app/pricing/automatic/cycle_apply.h"
#include "app/pricing/automatic/cycle_reconcile.h"

namespace bw {

PricingStepResult<std::optional<std::string>> AutomaticPricingStep::operator()(
    ProfileHandle& handle, const std::atomic<bool>& shutdown) const {
  const AutomaticPricingParts& parts = parts_;
  // The clocks, the random source and the account are required and refused up front; the client
  // and the marketplace access may be missing.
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
  env.review = ReviewEnvironment{parts.account, {}, parts.clock, parts.random, RotationThresholds{}, parts.rotation_retry,
                                 parts.journal_binding};
  env.shared_review = SharedReviewEnvironment{parts.account, parts.clock, parts.random};
  env.pacing_clock = parts.pacing_clock;
  env.stop_requested = &shutdown;
  env.resume_backoff = backoff_;

  // Writing needs both a signing client and the marketplace; either one alone falls through to the
  // road below.
  if (session && parts.access != nullptr) {
    CohortMemberRoad road{handle, &*session, *parts.access,
                          parts.journal_binding};
    CycleApplyParts apply;
    apply.cohort = CohortApplyEnvironment{parts.account, parts.credentials, &road,
                                          parts.clock,   parts.random,      parts.access->pacing_wait,
                                          &parts.access->cancel};
    ApplyAdmissionEnvironment admission;
    admission.account = parts.account;
    admission.credentials = parts.credentials;
    admission.clock = parts.clock;
    admission.random = parts.random;
    apply.single_rig_admission = std::move(admission);
    apply.single_rig_road = &road;
    apply.session = parts.account;
    const CycleReconcileParts reconcile{&*session, parts.access, parts.pacing_clock};
    // Only a cycle that can write waits for the write's pacing.
    const CycleRoad writing(parts.access, &apply, &reconcile);
    env.road = &writing;
    return run_automatic_cycle(handle, env);
  }
  // With access but no client the nonce store is still readied, while applies() is false and
  // reconcile() returns no sentence.
  const CycleRoad readying(parts.access, nullptr, nullptr);
  env.road = &readying;
  return run_automatic_cycle(handle, env);
}

}  // namespace bw
