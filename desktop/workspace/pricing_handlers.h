#pragma once
// The handler of the pricing controls: Review, Apply, automatic pricing on
// and off, and the owner economics form. Every word needs an open profile.

#include <QPointer>
#include <QString>

#include "desktop/window_model.h"
#include "desktop/workspace/workspace_cells.h"

namespace bw {

inline constexpr const char* kOpenBeforePricingText =
    "Open the admitted local profile before changing pricing controls.";
inline constexpr const char* kPricingFormRefusedText =
    "Choose at least one pricing currency and check the rig IDs and exact numeric fields. USD/day bounds must be "
    "positive, movement percentages 0\u2013100, and rental hours at least 3.";

// "review", "apply" (the latest signed target; nothing without one),
// "turn-on" and "stop" (the automation revision shown), "save-policy" and
// "save-economics" (the forms, read exactly).
void handle_pricing_controls_action(const QPointer<WindowModel>& window, Workspace& workspace, const QString& action);

}  // namespace bw
