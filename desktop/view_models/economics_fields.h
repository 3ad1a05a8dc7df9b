#pragma once
// The owner-economics fields for one rig: that rig's saved values, or
// empty fields when it has none, with a line that says which it is. The
// form is saved for one rig at a time, so what it shows must be that rig's.

#include <QString>

#include "app/interfaces/pricing_controls_state.h"
#include "desktop/window_model.h"

namespace bw {

// `rig` is the rig the save goes to (empty before there is one). A rig
// without saved economics gets empty fields when the owner chose it
// (`clear_when_none`) or the fields hold another rig's values; otherwise
// the fields keep the starting values.
void show_rig_economics(PolicyModel& policy, const PricingControlsState& state, const QString& rig,
                        bool clear_when_none);

}  // namespace bw
