#pragma once
// The owner's rig selection, shared by the Overview, the Pricing screen and
// the guided flow. A changed selection is a new scope: it is shown in the
// policy form (and, in the guided flow, as the flow's scope), the consent
// of the old scope is forgotten, and a running preparation of other rigs is
// cancelled.

#include <QPointer>
#include <QString>

#include "desktop/window_model.h"
#include "desktop/workspace/workspace_cells.h"

namespace bw {

// "all" (every rig eligible for automatic pricing), "clear", "all-auto"
// (every rig the worker knows of added), or "single" with a rig and whether
// it is now selected. Outside the guided flow and the Pricing screen only
// an eligible rig can be added; any other word is ignored. Needs a worker; the rig rows are
// rebuilt at once.
void handle_rig_selection_action(const QPointer<WindowModel>& window, Workspace& workspace, const QString& action,
                                 const QString& rig, bool selected);

}  // namespace bw
