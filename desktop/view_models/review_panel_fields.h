#pragma once
// The manual Review panel from the snapshot's pricing controls: the signed
// Review's line, why Review is unavailable when it is, and the refresh
// offered when only the rigs' signed listing, provider proof and
// controller lapsed.

#include <string>

#include "app/presentation/pricing_controls_state.h"
#include "app/presentation/worker_views.h"
#include "desktop/window_model.h"

namespace bw {

// "Rig 102 · 0.000102 BTC · expires …".
std::string review_line(const LatestSignedTarget& review, const KnownRigList& known);

void build_review_panel_fields(WindowModel& window, const PricingControlsState& state, const KnownRigList& known);

}  // namespace bw
