#pragma once
// Starting a program that outlives this process and is never waited for: an
// intermediate child forks the program and exits at once, so the system
// reaps it, and no thread of ours waits on it. A pipe closed on exec tells
// whether the exec happened.

#include "platform/platform_error.h"

namespace bw {

// Runs in the program's process, before its exec: it may make only
// async-signal-safe calls (the parent has threads) and must end in an exec
// or in `report_start_failure`. `context` is the caller's, prepared before
// the fork, since the child may not allocate.
using DetachedExec = void (*)(int report_fd, void* context);

// Io when the program could not be started.
PlatformStatus start_detached(DetachedExec exec, void* context);

// Writes errno to the report pipe and ends the child.
[[noreturn]] void report_start_failure(int report_fd);

}  // namespace bw
