#pragma once
// The pricing commands that run on the open profile through the pricing
// controller: Review (the signed Review road, after the reconciliation of an
// interrupted Apply when the environment has one), Turn On (after the open
// execution's reconciliation, then only with no pricing work left open) and
// Stop. Their sentence becomes the pricing view's readiness text and the
// Review the view's signed review.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/pricing/pricing_controller.h"
#include "app/pricing/review/signed_review.h"
#include "app/worker/profile_worker.h"
#include "app/worker/worker_commands.h"
#include "profile/handle/profile_handle.h"

namespace bw {

// What Review and Turn On reach besides the profile. A missing provider
// context refuses the Review with its sentence; a missing reconciler leaves
// interrupted work to the pending-work check.
struct PricingControlEnvironment {
  PrepareProviderContext prepare_context;
  std::function<SignedServiceClient*()> session_client;
  // Reconciles the open execution once; none without an account session.
  ReconcileOpenExecution reconcile;
  const WorkerClock* clock = nullptr;
  RandomSource* random = nullptr;
};

// Whether the command runs here; Save Policy, Save Economics and Apply do
// not yet.
bool runs_on_profile_controller(const PricingControlCommand& command);

StorageStatus run_profile_pricing_control(PricingControllerView& view, ProfileWorker& worker, ProfileHandle& handle,
                                          const PricingControlEnvironment& environment,
                                          const PricingControlCommand& command);

}  // namespace bw
