#include "app/worker/profile_pricing_control.h"

#include <chrono>
#include <variant>

#include "app/pricing/apply/apply_admission.h"
#include "app/pricing/apply/apply_run.h"
#include "app/pricing/commands/review_apply_commands.h"
#include "app/pricing/reconciliation/open_execution_reconcile.h"

namespace bw {
namespace {

std::uint64_t monotonic_ms(const Clock& clock) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The controller's Review as the pricing page shows it.
void publish_review(const PricingControllerView& view, ProfileWorker& worker) {
  worker.pricing_view.readiness_text = view.status_text;
  worker.pricing_view.last_applied = view.last_applied;
  if (!view.current_review) {
    worker.pricing_view.review.reset();
    return;
  }
  SignedReview review;
  review.review_id = view.current_review->request_id;
  review.rig_id = view.current_review->rig_id;
  review.currency = view.current_review->currency;
  review.candidate_price = view.current_review->candidate_price;
  review.expires_at = view.current_review->expires_at;
  review.listed_price = view.current_review->listed_price;
  review.message = view.status_text;
  review.status = static_cast<std::uint8_t>(view.review_state);
  worker.pricing_view.review = std::move(review);
}

}  // namespace

std::optional<RecoverySession> recovery_session_of(const PricingControlEnvironment& environment) {
  SignedServiceClient* client = environment.account != nullptr ? environment.account->session_client() : nullptr;
  if (client == nullptr || environment.apply.access == nullptr || environment.backoff == nullptr ||
      environment.random == nullptr) {
    return std::nullopt;
  }
  return RecoverySession{*client, client->signer(), *environment.random, client->trusted_keys(), client->clock()};
}

bool runs_on_profile_controller(const PricingControlCommand& command) {
  return std::holds_alternative<ReviewPrice>(command) || std::holds_alternative<ApplyReviewedPrice>(command) ||
         std::holds_alternative<TurnOnAutomaticPricing>(command) ||
         std::holds_alternative<StopAutomaticPricing>(command);
}

namespace {

// The reviewed candidate through the admission, the permit and the one
// listing write of the open profile. `recovery` signs and recovers for the
// current account session.
StorageStatus apply_on_profile(PricingControllerView& view, ProfileHandle& handle,
                               const PricingControlEnvironment& environment, RecoverySession& recovery,
                               const ReviewEnvironment& review_road, const ApplyReviewedPrice& apply) {
  const PricingApplyEnvironment& market = environment.apply;
  const MarketplaceAccess& access = *market.access;
  const Clock& clock = *environment.clock;
  SingleRigReview fresh_review(handle, review_road);
  SingleRigAdmission admission(handle, ApplyAdmissionEnvironment{environment.account,
                                                                 &fresh_review,
                                                                 access.credentials,
                                                                 environment.clock,
                                                                 environment.random});
  const bool cycle_active = market.automatic_cycle_active && market.automatic_cycle_active();
  SingleRigApply road(ApplyRoadParts{handle, recovery, access, market.journal_binding, *environment.backoff,
                                     monotonic_ms(clock) / 1000, cycle_active, admission});
  return apply_reviewed_price(view, handle, admitted_nonce_store(access).has_value(), apply.profile_generation,
                              apply.recommendation_id, road);
}

}  // namespace

StorageStatus run_profile_pricing_control(PricingControllerView& view, ProfileWorker& worker, ProfileHandle& handle,
                                          const PricingControlEnvironment& environment,
                                          const PricingControlCommand& command) {
  if (environment.clock == nullptr) return storage_error(StorageErrorKind::InvalidRequest);
  const Clock& clock = *environment.clock;
  StorageStatus status = Ok<StorageError>();
  std::optional<RecoverySession> recovery = recovery_session_of(environment);
  std::optional<OpenExecutionReconciliation> reconciliation;
  OpenExecutionReconciler* reconcile = environment.reconcile;
  if (reconcile == nullptr && recovery) {
    reconcile = &reconciliation.emplace(*recovery, *environment.apply.access, *environment.backoff,
                                        monotonic_ms(clock) / 1000);
  }
  const ReviewEnvironment road{environment.account, reconcile,
                               environment.clock, environment.random, RotationThresholds{}, environment.rotation_retry,
                               environment.apply.journal_binding};
  if (const auto* review = std::get_if<ReviewPrice>(&command)) {
    SingleRigReview review_road(handle, road);
    status = review_price(view, handle, review->profile_generation, review_road, monotonic_ms(clock));
  } else if (const auto* apply = std::get_if<ApplyReviewedPrice>(&command)) {
    if (!recovery) {
      view.status_text = "Apply held: " + std::string(kApplyNoSession);
    } else {
      status = apply_on_profile(view, handle, environment, *recovery, road, *apply);
    }
  } else if (const auto* on = std::get_if<TurnOnAutomaticPricing>(&command)) {
    const auto now = clock.unix_seconds();
    if (!now) return storage_error(StorageErrorKind::InvalidRequest);
    status = turn_on_automatic_pricing(view, handle, *now, on->profile_generation, on->expected_automation_revision,
                                       reconcile);
  } else if (const auto* stop = std::get_if<StopAutomaticPricing>(&command)) {
    status = stop_automatic_pricing(view, handle, stop->profile_generation, stop->expected_automation_revision);
  } else {
    return storage_error(StorageErrorKind::InvalidRequest);
  }
  if (!status) return status;
  publish_review(view, worker);
  return Ok<StorageError>();
}

}  // namespace bw
