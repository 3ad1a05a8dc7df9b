#include "app/worker/profile_pricing_control.h"

#include <chrono>
#include <variant>

#include "app/pricing/unreconciled_work.h"

namespace bw {
namespace {

std::uint64_t monotonic_ms(const WorkerClock& clock) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The controller's Review as the pricing page shows it.
void publish_review(const PricingControllerView& view, ProfileWorker& worker) {
  worker.pricing_view.readiness_text = view.status_text;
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
  review.message = view.status_text;
  review.status = static_cast<std::uint8_t>(view.review_state);
  worker.pricing_view.review = std::move(review);
}

}  // namespace

bool runs_on_profile_controller(const PricingControlCommand& command) {
  return std::holds_alternative<ReviewPrice>(command) || std::holds_alternative<TurnOnAutomaticPricing>(command) ||
         std::holds_alternative<StopAutomaticPricing>(command);
}

StorageStatus run_profile_pricing_control(PricingControllerView& view, ProfileWorker& worker, ProfileHandle& handle,
                                          const PricingControlEnvironment& environment,
                                          const PricingControlCommand& command) {
  if (environment.clock == nullptr) return storage_error(StorageErrorKind::InvalidRequest);
  const WorkerClock& clock = *environment.clock;
  StorageStatus status = Ok<StorageError>();
  if (const auto* review = std::get_if<ReviewPrice>(&command)) {
    ReviewEnvironment road{environment.prepare_context, environment.session_client, environment.reconcile,
                           environment.clock, environment.random};
    status = review_price(view, handle, review->profile_generation, make_review_run(handle, std::move(road)),
                          monotonic_ms(clock));
  } else if (const auto* on = std::get_if<TurnOnAutomaticPricing>(&command)) {
    const auto now = clock.unix_seconds();
    if (!now) return storage_error(StorageErrorKind::InvalidRequest);
    // An interrupted Apply is finished first; whatever is still open then
    // keeps automatic pricing off.
    PendingExecutionsCheck pending_clear = [&]() -> StorageResult<bool> {
      if (environment.reconcile) {
        auto reconciled = environment.reconcile(handle);
        if (!reconciled && reconciled.error().error) return Err{*reconciled.error().error};
      }
      return check_pending_executions(handle, std::nullopt);
    };
    status = turn_on_automatic_pricing(view, handle, *now, on->profile_generation, on->expected_automation_revision,
                                       pending_clear);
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
