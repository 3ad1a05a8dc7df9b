#pragma once
// Starting the profile worker on the admitted road: the launched worker's
// handle into the window's cell, the window told a worker exists, and the
// first command sent through the command gate.

#include <optional>
#include <string>

#include "app/interfaces/worker_launch.h"
#include "desktop/window_model.h"
#include "desktop/workspace/window_handlers.h"
#include "desktop/workspace/workspace_cells.h"

namespace bw {

// Nothing, or the system's error when the worker's thread could not be
// started (the worker cell then stays empty). Installs the window's handlers
// once the first command is on its way; `settings` must outlive the window.
std::optional<std::string> start_profile_worker(WindowModel& window, Workspace& workspace, WorkerLaunch launch,
                                                WindowHandlerSettings& settings);

}  // namespace bw
