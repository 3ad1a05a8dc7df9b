#pragma once
// A desktop session starts programs with a soft open-file limit of 1,024,
// kept low for programs that still use select(). This program uses none,
// and a profile kept for months holds hundreds of files: like other
// programs that keep many files, it raises its soft limit to the hard one.

#include "platform/platform_error.h"

namespace bw {

// The soft RLIMIT_NOFILE set to the hard limit; a soft limit already there
// is left. Io when the limits cannot be read or set.
PlatformStatus raise_open_file_limit();

}  // namespace bw
