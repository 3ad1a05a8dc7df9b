#pragma once
// The one table that turns a failed system call's errno into a platform
// error kind, so no errno travels further than the call that saw it.

#include "platform/platform_error.h"

namespace bw {

// ENOENT, ENOTDIR: NotFound. EEXIST: AlreadyExists. EWOULDBLOCK (EAGAIN), as
// a non-blocking lock reports a conflicting holder: InUse. Every other value
// (EACCES, EPERM, ENOSPC, ...; also 0, a failure without an errno): Io.
PlatformError platform_error_from_errno(int error_number) noexcept;

}  // namespace bw
