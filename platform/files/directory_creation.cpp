#include "platform/files/directory_creation.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/paths/errno_kind.h"

namespace bw {

PlatformStatus create_missing_directories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && prefix.back() != '/') {
      if (::mkdir(prefix.c_str(), 0700) == 0) {
        (void)::chmod(prefix.c_str(), 0700);
      } else if (errno != EEXIST) {
        return Err{platform_error_from_errno(errno)};
      }
    }
    if (slash == std::string::npos) break;
  }
  return Ok<PlatformError>();
}

}  // namespace bw
