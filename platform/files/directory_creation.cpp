#include "platform/files/directory_creation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths/errno_kind.h"

namespace bw {
namespace {

// Flushes a directory: its own metadata (the mode just set) or the entry of
// a child just made in it, which a crash could otherwise lose even after the
// files inside the child were flushed.
bool sync_directory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return synced;
}

}  // namespace

PlatformStatus create_missing_directories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && prefix.back() != '/') {
      if (::mkdir(prefix.c_str(), 0700) == 0) {
        (void)::chmod(prefix.c_str(), 0700);
        const std::size_t parent_end = prefix.rfind('/');
        const std::string parent = parent_end == 0 ? std::string("/") : prefix.substr(0, parent_end);
        if (!sync_directory(prefix) || !sync_directory(parent)) return Err{platform_error_from_errno(errno)};
      } else if (errno != EEXIST) {
        return Err{platform_error_from_errno(errno)};
      }
    }
    if (slash == std::string::npos) break;
  }
  return Ok<PlatformError>();
}

PlatformStatus create_new_directory(const std::string& path) {
  const std::size_t parent_end = path.rfind('/');
  if (path.empty() || path[0] != '/' || parent_end == std::string::npos || parent_end + 1 == path.size()) {
    return Err{PlatformError::InvalidInput};
  }
  if (::mkdir(path.c_str(), 0700) != 0) return Err{platform_error_from_errno(errno)};
  const std::string parent = parent_end == 0 ? std::string("/") : path.substr(0, parent_end);
  if (::chmod(path.c_str(), 0700) != 0 || !sync_directory(path) || !sync_directory(parent)) {
    return Err{platform_error_from_errno(errno)};
  }
  return Ok<PlatformError>();
}

}  // namespace bw
