#pragma once
// The one table that turns a failed system call's errno into a platform
// error kind, so no errno travels further than the call that saw it.

#include "platform/platform_error.h"

namespace bw {

// Whether a failed write, flush, creation or extension found the volume
// without room for it: out of space (ENOSPC) or over the user's quota
// (EDQUOT). Every layer asks this one question of its errno.
bool errno_means_no_space(int error_number) noexcept;

// ENOENT, ENOTDIR: NotFound. EEXIST: AlreadyExists. EWOULDBLOCK (EAGAIN), as
// a non-blocking lock reports a conflicting holder: InUse. ENOSPC, EDQUOT:
// NoSpace. Every other value (EACCES, EPERM, EIO, ...; also 0, a failure
// without an errno): Io.
PlatformError platform_error_from_errno(int error_number) noexcept;

}  // namespace bw
