#pragma once
// The one road from the window's handlers to the profile worker: a
// non-blocking submission; an accepted command marks the window busy with
// that command, a refused one is dropped with the sentence of its reason: a
// stopped worker, a path the path rules refuse, or else an operation still
// to finish.

#include <QString>

#include "app/interfaces/worker_commands.h"
#include "desktop/window_model.h"
#include "desktop/workspace/worker_cell.h"

namespace bw {

inline constexpr const char* kWaitForOperationText = "Wait for the current local operation to finish.";

void send_workspace_command(WindowModel& window, WorkerCell& worker, WorkerCommand command);

// The window once the worker took the command named `name`
// (running_command_name): busy with it, and no earlier refusal shown.
void show_command_running(WindowModel& window, const QString& name);

// Whether a command is in flight; if so, the press that asks is refused as
// the gate refuses it, before the handler changes anything (the owner's
// typed keys, a consent, a selection stay as they were).
bool refuse_while_in_flight(WindowModel& window, WorkerCell& worker);

}  // namespace bw
