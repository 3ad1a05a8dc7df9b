#pragma once
// What the Pricing screen takes from the snapshot's pricing view so far: the
// latest signed target, whose identifier Apply sends back.

#include "app/presentation/worker_views.h"
#include "desktop/window_model.h"

namespace bw {

void apply_pricing_view(WindowModel& window, const PricingView& pricing);

}  // namespace bw
