#pragma once
// The snapshot's pricing controls state, built from what the readiness
// summary read of the open profile: the automation head, the newest saved
// policy, the readiness of each target, the signed review on show and the
// owner economics of the policy's first bounded rig and of every rig that
// has them. Reads nothing itself.

#include <cstdint>

#include "app/interfaces/pricing_controls_state.h"
#include "app/interfaces/worker_views.h"
#include "app/worker_state/pricing_readiness.h"
#include "core/economics/owner_economics.h"
#include "profile/automation/tables/automation_reads.h"
#include "profile/economics/economics_state.h"

namespace bw {

struct PricingControlsSource {
  const ReadinessInputs& inputs;
  const PricingReadiness& readiness;
  const AutomationHead& head;
  const PricingView& view;
  std::uint64_t generation = 0;                     // the profile generation the reads saw
  const OwnerEconomicsWire* economics = nullptr;    // none when no economics are saved
  const economics::EconomicsState* all_economics = nullptr;  // none when the journal could not be read
};

PricingControlsState build_pricing_controls_state(const PricingControlsSource& source);

}  // namespace bw
