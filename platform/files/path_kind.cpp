#include "platform/files/path_kind.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/paths/errno_kind.h"
#include "platform/paths/path_rules.h"

namespace bw {
namespace {

CreationFailure creation_failure(int error_number) {
  if (error_number == EACCES || error_number == EPERM || error_number == EROFS) return CreationFailure::Denied;
  if (error_number == EEXIST) return CreationFailure::Exists;
  return CreationFailure::Other;
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

PlatformResult<PathKind> read_path_kind_no_follow(std::string_view path) {
  if (!is_safe_absolute_path(path)) return Err{PlatformError::Unsafe};
  const std::string text(path);
  struct stat status {};
  if (::lstat(text.c_str(), &status) != 0) {
    const PlatformError kind = platform_error_from_errno(errno);
    return Err{kind == PlatformError::NotFound ? PlatformError::NotFound : PlatformError::Io};
  }
  if (S_ISLNK(status.st_mode)) return PathKind::SymbolicLink;
  if (S_ISDIR(status.st_mode)) return PathKind::Directory;
  return PathKind::Other;
}

Result<Unit, CreationFailure> create_one_directory(std::string_view path) {
  if (!is_safe_absolute_path(path)) return Err{CreationFailure::Other};
  const std::string text(path);
  if (::mkdir(text.c_str(), 0700) != 0) return Err{creation_failure(errno)};
  return Unit{};
}

PlatformResult<bool> is_fresh_private_directory(int directory_fd) {
  if (directory_fd < 0) return Err{PlatformError::InvalidInput};
  struct stat status {};
  if (::fstat(directory_fd, &status) != 0) return Err{PlatformError::Io};
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) return false;
  // Listed through a descriptor of its own, reached from the held one, so
  // the folder read is the folder looked at.
  UniqueFd listing(::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!listing) return Err{PlatformError::Io};
  DIR* directory = ::fdopendir(listing.get());
  if (directory == nullptr) return Err{PlatformError::Io};
  listing.release();  // the stream owns it now
  bool empty = true;
  errno = 0;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  const bool failed = empty && errno != 0;
  ::closedir(directory);
  if (failed) return Err{PlatformError::Io};
  return empty;
}

PlatformResult<Unit> close_directory_to_others(int directory_fd) {
  if (directory_fd < 0) return Err{PlatformError::InvalidInput};
  // An O_PATH descriptor cannot change a mode; one opened from it can.
  UniqueFd opened(::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!opened || ::fchmod(opened.get(), 0700) != 0) return Err{PlatformError::Io};
  return Unit{};
}

Result<UniqueFd, CreationFailure> create_write_probe(int directory_fd, std::string_view name) {
  if (directory_fd < 0 || !is_plain_name(name)) return Err{CreationFailure::Other};
  const std::string text(name);
  UniqueFd fd(::openat(directory_fd, text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return Err{creation_failure(errno)};
  // Linux has no delete-on-close: the name goes now and the open file with
  // the descriptor. A failed unlink leaves a name the caller cannot trust.
  if (::unlinkat(directory_fd, text.c_str(), 0) != 0) return Err{CreationFailure::Other};
  return fd;
}

}  // namespace bw
