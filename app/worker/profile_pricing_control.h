#pragma once
// The pricing commands that run on the open profile through the pricing
// controller: Review (the signed Review road, after the reconciliation of an
// interrupted Apply when the environment has one), Apply of the reviewed
// candidate (admission, permit and the one listing write), Turn On (after
// the open execution's reconciliation, then only with no pricing work left
// open) and Stop. Their sentence becomes the pricing view's readiness text
// and the Review the view's signed review.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/pricing/settling/marketplace_access.h"
#include "app/pricing/journal_rotation_step.h"
#include "app/pricing/pricing_controller.h"
#include "app/pricing/recovery_backoff.h"
#include "app/pricing/retained_reply_recovery.h"
#include "app/pricing/review/pricing_account.h"
#include "app/pricing/review/signed_review.h"
#include "app/worker/profile_worker.h"
#include "app/interfaces/worker_commands.h"

namespace bw {

// What Apply and the reconciliation reach of the marketplace side.
struct PricingApplyEnvironment {
  // Where the listing write and its readback go; none: Apply holds and
  // nothing is reconciled.
  const MarketplaceAccess* access = nullptr;
  // Starts the price journal on a profile's first Apply.
  std::optional<NonceStoreBinding> journal_binding;
  // True while an automatic cycle is open; empty: none is.
  std::function<bool()> automatic_cycle_active;
};

// What Review, Apply and Turn On reach besides the profile. A missing
// provider context refuses the Review with its sentence; without an account
// session's client or the marketplace side, Apply holds and interrupted work
// is left to the pending-work check.
struct PricingControlEnvironment {
  // The rigs' contexts, the session's client, the held listing snapshots
  // and the fresh identity probe; none: the Review is refused and Apply
  // holds.
  PricingAccount* account = nullptr;
  // Reconciles the open execution once; when empty, it is built from the
  // session's client and `apply.access`.
  OpenExecutionReconciler* reconcile = nullptr;
  PricingApplyEnvironment apply;
  // Paces failed reconciliations; kept by the caller for the open profile.
  RecoveryBackoff* backoff = nullptr;
  // Paces a failing journal rotation; kept by the caller for the open profile.
  JournalRotationRetry* rotation_retry = nullptr;
  const Clock* clock = nullptr;
  RandomSource* random = nullptr;
};

inline constexpr std::string_view kApplyNoSession =
    "Refresh the signed listing, provider proof and controller before Apply.";

// The account session's recovery signer, while one is current and the
// marketplace side is there; none otherwise.
std::optional<RecoverySession> recovery_session_of(const PricingControlEnvironment& environment);

// Whether the command runs here; Save Policy and Save Economics do not.
bool runs_on_profile_controller(const PricingControlCommand& command);

// One command on the profile's controller. InvalidRequest without a clock.
StorageStatus run_profile_pricing_control(PricingControllerView& view, ProfileWorker& worker, ProfileHandle& handle,
                                          const PricingControlEnvironment& environment, const ReviewPrice& review);
StorageStatus run_profile_pricing_control(PricingControllerView& view, ProfileWorker& worker, ProfileHandle& handle,
                                          const PricingControlEnvironment& environment,
                                          const ApplyReviewedPrice& apply);
StorageStatus run_profile_pricing_control(PricingControllerView& view, ProfileWorker& worker, ProfileHandle& handle,
                                          const PricingControlEnvironment& environment,
                                          const TurnOnAutomaticPricing& turn_on);
StorageStatus run_profile_pricing_control(PricingControllerView& view, ProfileWorker& worker, ProfileHandle& handle,
                                          const PricingControlEnvironment& environment,
                                          const StopAutomaticPricing& stop);

}  // namespace bw
