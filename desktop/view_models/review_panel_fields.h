#pragma once
// The manual Review panel from the snapshot's pricing controls: the signed
// Review's line with the rig's listed price and the change it proposes,
// why Review is unavailable when it is, and the refresh offered when only
// the rigs' signed listing, provider proof and controller lapsed.

#include <string>

#include "app/interfaces/pricing_controls_state.h"
#include "app/interfaces/worker_views.h"
#include "desktop/window_model.h"

namespace bw {

// "Rig 102 · 0.0001 → 0.000102 BTC (+2.00%) · expires …"; the listed price
// is the one the Review read, else the known rig's for the Review's
// currency, and without either the line says it is not known.
std::string review_line(const LatestSignedTarget& review, const KnownRigList& known);

void build_review_panel_fields(WindowModel& window, const PricingControlsState& state, const KnownRigList& known);

}  // namespace bw
