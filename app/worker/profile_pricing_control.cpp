/*
 * Runs Review, Apply, Turn On and Stop against one open profile and copies the controller's
 * resulting view onto the pricing page. Each command first refuses a missing clock. All but Stop
 * then build a ControllerRoad, which gathers the session's recovery signer, a reconciler and the
 * review environment for that one command. The controller functions record their outcome in the
 * shared PricingControllerView, and publish_review carries it to the worker, but only when the
 * command returned success.
 */
#include "app/worker/profile_pricing_control.h"

#include <chrono>
#include <variant>

#include "app/pricing/apply/apply_admission.h"
#include "app/pricing/apply/apply_run.h"
#include "app/pricing/commands/review_apply_commands.h"
#include "app/pricing/reconciliation/open_execution_reconcile.h"

namespace bw {
namespace {

// Milliseconds of the monotonic clock, with a negative reading clamped to 0 so that the unsigned
// cast cannot turn it into a huge time. Callers that need seconds divide by 1000, which rounds
// down: 12999 ms becomes 12.
std::uint64_t monotonic_ms(const Clock& clock) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The controller's Review as the pricing page shows it.
void publish_review(const PricingControllerView& view, ProfileWorker& worker) {
  // Set before the check for a review, so a sentence such as a held Apply's reaches the page even
  // when there is no review to show.
  worker.pricing_view.readiness_text = view.status_text;
  worker.pricing_view.last_applied = view.last_applied;
  // Clearing matters here: otherwise the page would keep showing a review the controller no longer
  // holds.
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

// Backoff does not go into the session, yet it is checked here with the marketplace access because
// ControllerRoad and apply_on_profile dereference both on the strength of a non-empty result.
// Dropping either check would leave those dereferences unguarded.
std::optional<RecoverySession> recovery_session_of(const PricingControlEnvironment& environment) {
  SignedServiceClient* client = environment.account != nullptr ? environment.account->session_client() : nullptr;
  if (client == nullptr || environment.apply.access == nullptr || environment.backoff == nullptr ||
      environment.random == nullptr) {
    return std::nullopt;
  }
  return RecoverySession{*client, client->signer(), *environment.random, client->trusted_keys(), client->clock()};
}

// A command type not listed here gives false, so a new controller command needs its alternative
// added as well as an overload below.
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
  // The caller has already checked the clock and obtained a recovery session, which implies that
  // access, backoff and random are set.
  const PricingApplyEnvironment& market = environment.apply;
  const MarketplaceAccess& access = *market.access;
  const Clock& clock = *environment.clock;
  // The admission receives a pointer to this review, so it is declared first and outlives both the
  // admission and the road.
  SingleRigReview fresh_review(handle, review_road);
  SingleRigAdmission admission(handle, ApplyAdmissionEnvironment{environment.account,
                                                                 &fresh_review,
                                                                 access.credentials,
                                                                 environment.clock,
                                                                 environment.random});
  // Calling an empty std::function throws, so it is tested first; an empty one counts as no open
  // cycle.
  const bool cycle_active = market.automatic_cycle_active && market.automatic_cycle_active();
  SingleRigApply road(ApplyRoadParts{handle, recovery, access, market.journal_binding, *environment.backoff,
                                     monotonic_ms(clock) / 1000, cycle_active, admission});
  return apply_reviewed_price(view, handle, admitted_nonce_store(access).has_value(), apply.profile_generation,
                              apply.recommendation_id, road);
}

}  // namespace

namespace {

// What Review, Apply and Turn On reach of the environment: the current
// session's recovery signer, the reconciler of the open execution (the
// environment's own, else one built on that signer) and the Review road.
class ControllerRoad {
 public:
  // The body runs once all members exist, so it can fill reconciliation_ although that is declared
  // last.
  explicit ControllerRoad(const PricingControlEnvironment& environment)
      : recovery(recovery_session_of(environment)), reconcile(environment.reconcile) {
    // The environment's own reconciler wins. With neither that nor a session, the pointer stays
    // null and is handed on as null.
    if (reconcile == nullptr && recovery) {
      reconcile = &reconciliation_.emplace(*recovery, *environment.apply.access, *environment.backoff,
                                           monotonic_ms(*environment.clock) / 1000);
    }
    // Assembled only now because it copies the reconcile pointer, which the step above may just
    // have set.
    review = ReviewEnvironment{environment.account,   reconcile,
                               environment.clock,     environment.random,
                               RotationThresholds{},  environment.rotation_retry,
                               environment.apply.journal_binding};
  }
  // A copy's reconcile pointer would still aim at the reconciliation_ inside the original, so
  // copying is forbidden; that also leaves the class without a move.
  ControllerRoad(const ControllerRoad&) = delete;
  ControllerRoad& operator=(const ControllerRoad&) = delete;

  std::optional<RecoverySession> recovery;
  OpenExecutionReconciler* reconcile = nullptr;
  ReviewEnvironment review;

 private:
  // Declared after recovery so that it is destroyed before the session it refers to.
  std::optional<OpenExecutionReconciliation> reconciliation_;  // refers to `recovery`
};

// A command's outcome: on success the controller's Review as the page shows it.
StorageStatus published(StorageStatus status, const PricingControllerView& view, ProfileWorker& worker) {
  // A failed status returns before publishing, so the page keeps what it showed before the
  // command.
  BW_TRY_STATUS(status);
  publish_review(view, worker);
  return Ok<StorageError>();
}

Err<StorageError> no_clock() { return storage_error(StorageErrorKind::InvalidRequest); }

}  // namespace

StorageStatus run_profile_pricing_control(PricingControllerView& view, ProfileWorker& worker, ProfileHandle& handle,
                                          const PricingControlEnvironment& environment, const ReviewPrice& review) {
  if (environment.clock == nullptr) return no_clock();
  const ControllerRoad road(environment);
  SingleRigReview review_road(handle, road.review);
  // The controller call finishes before published is entered, and view is passed by reference, so
  // the page gets the state this command left.
  return published(review_price(view, handle, review.profile_generation, review_road, monotonic_ms(*environment.clock)),
                   view, worker);
}

StorageStatus run_profile_pricing_control(PricingControllerView& view, ProfileWorker& worker, ProfileHandle& handle,
                                          const PricingControlEnvironment& environment,
                                          const ApplyReviewedPrice& apply) {
  if (environment.clock == nullptr) return no_clock();
  // Not const, unlike the other roads, because Apply takes the recovery session by mutable
  // reference.
  ControllerRoad road(environment);
  // Without a session the command still succeeds: the hold is told as a sentence, and the
  // controller's current review is left in place.
  if (!road.recovery) {
    view.status_text = "Apply held: " + std::string(kApplyNoSession);
    return published(Ok<StorageError>(), view, worker);
  }
  return published(apply_on_profile(view, handle, environment, *road.recovery, road.review, apply), view, worker);
}

StorageStatus run_profile_pricing_control(PricingControllerView& view, ProfileWorker& worker, ProfileHandle& handle,
                                          const PricingControlEnvironment& environment,
                                          const TurnOnAutomaticPricing& turn_on) {
  if (environment.clock == nullptr) return no_clock();
  const ControllerRoad road(environment);
  // Turn On takes wall-clock time, whose reading can fail; it is then refused before the
  // controller or the page is touched.
  const auto now = environment.clock->unix_seconds();
  if (!now) return storage_error(StorageErrorKind::InvalidRequest);
  return published(turn_on_automatic_pricing(view, handle, *now, turn_on.profile_generation,
                                             turn_on.expected_automation_revision, road.reconcile),
                   view, worker);
}

StorageStatus run_profile_pricing_control(PricingControllerView& view, ProfileWorker& worker, ProfileHandle& handle,
                                          const PricingControlEnvironment& environment,
                                          const StopAutomaticPricing& stop) {
  // Stop builds no ControllerRoad, so it works without an account session or the marketplace side.
  if (environment.clock == nullptr) return no_clock();
  return published(
      stop_automatic_pricing(view, handle, stop.profile_generation, stop.expected_automation_revision), view, worker);
}

}  // namespace bw
