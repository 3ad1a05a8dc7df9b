#pragma once
// How the program ends once the window's event loop has returned: the
// profile worker is closed first, and its abnormal end outranks whatever the
// loop answered.

#include <cstdio>
#include <string_view>

#include "desktop/workspace/worker_cell.h"

namespace bw {

// The application's own failure form: "Error: " and the text in quotes on
// `errors`; always exit code 1.
int fail_quoted(std::string_view text, std::FILE* errors = stderr);

// Empties the cell and closes the worker it held (waiting for its thread).
// False only when a worker was there and its thread ended by a crash.
bool close_worker_in(WorkerCell& worker);

// The exit code of a finished run: a crashed worker fails it with its own
// sentence; else an event loop that ended with an error code fails it.
int exit_code_after_run(int loop_code, bool worker_ended_normally, std::FILE* errors = stderr);

}  // namespace bw
