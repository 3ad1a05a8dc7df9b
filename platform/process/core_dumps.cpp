#include "platform/process/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace bw {

PlatformStatus turn_off_core_dumps() {
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) return Err{PlatformError::Io};
  // A core handler named in core_pattern as a pipe is not bound by
  // RLIMIT_CORE; the kernel dumps a process that is not dumpable only where
  // the administrator set fs.suid_dumpable to 2.
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return Err{PlatformError::Io};
  return Ok<PlatformError>();
}

}  // namespace bw
