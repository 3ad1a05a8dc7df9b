#include "platform/paths/errno_kind.h"

#include <cerrno>

namespace bw {

PlatformError platform_error_from_errno(int error_number) noexcept {
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
      return PlatformError::NotFound;
    case EEXIST:
      return PlatformError::AlreadyExists;
    case EWOULDBLOCK:  // EAGAIN on Linux
      return PlatformError::InUse;
    default:
      return PlatformError::Io;
  }
}

}  // namespace bw
