#pragma once
// Keeps the process's memory out of core files: a crash while credentials
// are loaded would otherwise write the API key and secret to disk (and a
// core handler such as systemd-coredump keeps such files for days).

#include "platform/platform_error.h"

namespace bw {

// Sets the core file size limit (soft and hard) to 0 and marks the process
// not dumpable, which also keeps other processes of the user from reading
// its memory through ptrace or /proc. Io when either call fails. Programs
// this process starts inherit the limit.
PlatformStatus turn_off_core_dumps();

}  // namespace bw
