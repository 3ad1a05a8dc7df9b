/*
 * Sorts errno values into platform error kinds; the test for lack of room runs before the switch,
 * so ENOSPC and EDQUOT do not fall to its default and come out as Io.
 */
#include "platform/paths/errno_kind.h"

#include <cerrno>

namespace bw {

bool errno_means_no_space(int error_number) noexcept { return error_number == ENOSPC || error_number == EDQUOT; }

PlatformError platform_error_from_errno(int error_number) noexcept {
  if (errno_means_no_space(error_number)) return PlatformError::NoSpace;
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
