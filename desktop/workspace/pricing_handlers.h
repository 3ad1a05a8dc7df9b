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

inline constexpr const char* kEconomicsRigMissingText =
    "Owner economics were not saved: choose the rig they are for first.";
inline constexpr const char* kEconomicsFormRefusedText =
    "Owner economics were not saved: each field needs an exact amount.";

inline constexpr const char* kNoRigForPreparationText =
    "No known rig is available for preparation. Refresh the owner account or choose exact rig IDs first.";
inline constexpr const char* kNoRigForTurnOnText =
    "No known rig is available for the saved automatic-pricing intent. Choose exact rig IDs first.";
inline constexpr const char* kConsentScopeChangedText =
    "The chosen rigs or signed confirmation changed. Prepare the current exact scope again.";

// "review", "apply" (the latest signed target; nothing without one),
// "turn-on" and "stop" (the automation revision shown), "save-policy" and
// "save-economics" (the forms, read exactly; the economics go to the rig
// chosen for them, else to the policy form's first rig).
void handle_pricing_controls_action(const QPointer<WindowModel>& window, Workspace& workspace, const QString& action);

// The guided turn-on: "cancel", "prepare" and "start-all" (a preparation of
// the chosen rigs, all known rigs added for "start-all"), "turn-on" (saves
// the chosen scope and controls; the pump then turns pricing on) and
// "confirm-rig-consent" (confirms the names the preparation awaits, or
// cancels a running preparation of other rigs than the chosen ones). Any
// other word is ignored.
void handle_automatic_pricing_action(const QPointer<WindowModel>& window, Workspace& workspace,
                                     const QString& action);

}  // namespace bw
