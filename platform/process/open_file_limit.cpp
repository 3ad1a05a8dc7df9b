#include "platform/process/open_file_limit.h"

#include <sys/resource.h>

namespace bw {

PlatformStatus raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return Err{PlatformError::Io};
  if (limit.rlim_cur == limit.rlim_max) return Ok<PlatformError>();
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return Err{PlatformError::Io};
  return Ok<PlatformError>();
}

}  // namespace bw
