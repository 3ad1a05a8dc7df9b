#pragma once
// The one road from the window's handlers to the profile worker: a
// non-blocking submission; an accepted command marks the window busy, a
// refused one is dropped with one sentence for every reason but a stopped
// worker, which keeps its own.

#include "app/interfaces/worker_commands.h"
#include "desktop/window_model.h"
#include "desktop/workspace/worker_cell.h"

namespace bw {

inline constexpr const char* kWaitForOperationText = "Wait for the current local operation to finish.";

void send_workspace_command(WindowModel& window, WorkerCell& worker, WorkerCommand command);

}  // namespace bw
