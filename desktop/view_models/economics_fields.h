#pragma once
// The owner-economics fields for one rig: that rig's saved values, or the
// form's starting values when it has none, with a line that says which the
// fields show. The form is saved for one rig at a time, so what it shows
// must be that rig's, from the first frame on and in every walk alike.

#include <QString>

#include "app/interfaces/pricing_controls_state.h"
#include "desktop/window_model.h"

namespace bw {

// What the seven fields show now, in the worker's order.
SavedEconomicsState shown_economics(const PolicyModel& policy);

// The rig the economics are saved for: the one chosen for them, else the
// first rig of the policy form; empty before there is one.
QString economics_rig(const PolicyModel& policy);

// Once a tick and when the owner chooses a rig (`chosen`): the fields take
// the values of the rig the save goes to when that rig changed, when the
// owner chose it, or when what is saved for it changed while the owner was
// not editing the fields (`economics_edited`). A rig without saved
// economics gets the form's starting values; a rig whose economics could
// not be read gets empty fields, never values the owner might take for
// its own. The line then says what the fields show.
void follow_rig_economics(PolicyModel& policy, const PricingControlsState& state, bool chosen);

}  // namespace bw
