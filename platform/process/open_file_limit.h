#pragma once
// A desktop session starts programs with a soft open-file limit of 1,024,
// kept low for programs that still use select(). This program uses none,
// and a profile kept for months holds hundreds of files: like other
// programs that keep many files, it raises its soft limit to the hard one,
// and gives the programs it starts the limit it was started with.

#include "platform/platform_error.h"

namespace bw {

// The soft RLIMIT_NOFILE set to the hard limit; a soft limit already there
// is left. The soft limit it had is kept for the programs this one starts.
// Io when the limits cannot be read or set.
PlatformStatus raise_open_file_limit();

// In a child about to exec another program: the soft limit this program
// had before raise_open_file_limit, set back, so that the program (a
// browser, a handler that still uses select()) starts as the session would
// have started it. Nothing when the limit was never raised or cannot be
// set (the program then starts with ours). Async-signal-safe: two system
// calls and a lock-free load.
void restore_started_open_file_limit() noexcept;

}  // namespace bw
