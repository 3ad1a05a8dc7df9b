#pragma once
// The name the window gives the command in flight ("review", "sign-in",
// "rig-control 101"). A control greys while the command it sends runs, or
// one that changes what it acts on, and for no other: the command gate
// refuses any other press meanwhile, with its own sentence, so nothing
// needs to grey merely because the worker is busy.

#include <QString>

#include "app/interfaces/worker_commands.h"

namespace bw {

QString running_command_name(const WorkerCommand& command);

}  // namespace bw
