#pragma once
// The one road from the window's handlers to the profile worker: a
// non-blocking submission; an accepted command marks the window busy, a
// refused one is dropped with the sentence of its reason: a stopped worker,
// a path the path rules refuse, or else an operation still to finish.

#include "app/interfaces/worker_commands.h"
#include "desktop/window_model.h"
#include "desktop/workspace/worker_cell.h"

namespace bw {

inline constexpr const char* kWaitForOperationText = "Wait for the current local operation to finish.";

void send_workspace_command(WindowModel& window, WorkerCell& worker, WorkerCommand command);

}  // namespace bw
