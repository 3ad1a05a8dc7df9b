#pragma once
// The handler of the Settings screen's migration actions. In copy-import
// mode both actions import the earlier data location; otherwise they migrate
// the profile or recover an interrupted migration. The approval is read into
// the command and cleared before it is sent.

#include <QPointer>
#include <QString>

#include "desktop/window_model.h"
#include "desktop/workspace/worker_cell.h"

namespace bw {

// "migrate", "recover" or "cancel" (a stop request for the running command).
void handle_migration_action(const QPointer<WindowModel>& window, WorkerCell& worker, bool copy_import_mode,
                             const QString& action);

}  // namespace bw
