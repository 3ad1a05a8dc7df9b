#pragma once
// The manual Review panel from the snapshot's pricing controls: the signed
// Review's line with the rig's listed price and the change it proposes,
// why Review is unavailable when it is, and the refresh offered when only
// the rigs' signed listing, provider proof and controller lapsed.

#include <string>

#include "app/interfaces/pricing_controls_state.h"
#include "app/interfaces/worker_views.h"
#include "desktop/view_models/display_amounts.h"
#include "desktop/window_model.h"

namespace bw {

// "Demo rig two · Rig 102 · 0.0001 → 0.000102 BTC/TH/day (+2.00%) · rig ≈
// $53.06 USD/day (bounds $1–$50 USD/listing day) · expires …"; the listed
// price is the one the Review read, else the known rig's for the Review's
// currency, and without either the line says it is not known. The USD a
// listing day of the rig makes is shown where the rig's unit is known, with
// the policy's bounds for the rig where it keeps them.
std::string review_line(const LatestSignedTarget& review, const KnownRigList& known, const RatesReading& rates = {},
                        const SavedPolicyState* policy = nullptr);

void build_review_panel_fields(PricingModel& pricing, const PricingControlsState& state, const KnownRigList& known,
                               const RatesReading& rates = {});

}  // namespace bw
