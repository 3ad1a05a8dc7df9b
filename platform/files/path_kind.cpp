#include "platform/files/path_kind.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/paths/errno_kind.h"
#include "platform/paths/path_rules.h"

namespace bw {
namespace {

CreationFailure creation_failure(int error_number) {
  if (error_number == EACCES || error_number == EPERM || error_number == EROFS) return CreationFailure::Denied;
  if (error_number == EEXIST) return CreationFailure::Exists;
  if (errno_means_no_space(error_number)) return CreationFailure::NoSpace;
  return CreationFailure::Other;
}

// A listing through a descriptor of its own, reached from the held one, so
// the folder read is the folder looked at: true when it holds nothing, or
// nothing but what `allowed` lets pass. `errno` tells a failure.
template <typename Allowed>
std::optional<bool> holds_nothing_but(int directory_fd, const char* name, Allowed allowed) {
  UniqueFd listing(::openat(directory_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!listing) return std::nullopt;
  DIR* directory = ::fdopendir(listing.get());
  if (directory == nullptr) return std::nullopt;
  listing.release();  // the stream owns it now
  bool empty = true;
  int failed = 0;
  for (;;) {
    // Set again each time: the check of an entry may leave its own errno.
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) {
      failed = errno;
      break;
    }
    const std::string_view entry_name(entry->d_name);
    if (entry_name != "." && entry_name != ".." && !allowed(::dirfd(directory), entry_name)) {
      empty = false;
      break;
    }
  }
  ::closedir(directory);
  if (failed != 0) {
    errno = failed;
    return std::nullopt;
  }
  return empty;
}

// The lost+found that making a file system put in its root: root's folder,
// not a link, and empty, or not for this user to read at all.
bool is_file_systems_lost_and_found(int directory_fd, std::string_view name) {
  if (name != "lost+found") return false;
  struct stat status {};
  if (::fstatat(directory_fd, "lost+found", &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(status.st_mode) || status.st_uid != 0) return false;
  const auto empty = holds_nothing_but(directory_fd, "lost+found", [](int, std::string_view) { return false; });
  if (empty) return *empty;
  return errno == EACCES;
}

bool is_listed(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& listed : names) {
    if (listed == name) return true;
  }
  return false;
}

// The folder `name` inside `directory_fd` holds nothing but the listed
// entries below it, `prefix` naming it from the top ("" at the top). The
// first entry that does not pass goes to `foreign`, by its path from the
// top (a listed folder that failed for what it holds names that entry).
std::optional<bool> holds_only_listed(int directory_fd, const char* name, const std::string& prefix,
                                      const std::vector<std::string>& folders, const std::vector<std::string>& files,
                                      std::string& foreign) {
  return holds_nothing_but(directory_fd, name, [&](int listing, std::string_view entry_name) {
    if (prefix.empty() && is_file_systems_lost_and_found(listing, entry_name)) return true;
    const std::string leaf(entry_name);
    const std::string entry = prefix + leaf;
    foreign = entry;
    const bool folder = is_listed(folders, entry);
    if (!folder && !is_listed(files, entry)) return false;
    struct stat status {};
    if (::fstatat(listing, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (status.st_uid != ::geteuid()) return false;
    if (!folder) return S_ISREG(status.st_mode);
    if (!S_ISDIR(status.st_mode) || (status.st_mode & 07777) != 0700) return false;
    const auto below = holds_only_listed(listing, leaf.c_str(), entry + "/", folders, files, foreign);
    return below.has_value() && *below;
  });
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

PlatformResult<bool> is_own_directory(int directory_fd) {
  if (directory_fd < 0) return Err{PlatformError::InvalidInput};
  struct stat status {};
  if (::fstat(directory_fd, &status) != 0) return Err{PlatformError::Io};
  return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}

PlatformResult<bool> is_fresh_private_directory(int directory_fd) {
  auto own = is_own_directory(directory_fd);
  if (!own || !*own) return own;
  const auto empty = holds_nothing_but(directory_fd, ".", is_file_systems_lost_and_found);
  if (!empty) return Err{PlatformError::Io};
  return *empty;
}

PlatformResult<bool> holds_only_own_entries(int directory_fd, const std::vector<std::string>& folders,
                                            const std::vector<std::string>& files) {
  auto own = is_own_directory(directory_fd);
  if (!own || !*own) return own;
  BW_TRY(auto&& foreign, find_foreign_entry(directory_fd, folders, files));
  return !foreign.has_value();
}

PlatformResult<std::optional<std::string>> find_foreign_entry(int directory_fd, const std::vector<std::string>& folders,
                                                              const std::vector<std::string>& files) {
  if (directory_fd < 0) return Err{PlatformError::InvalidInput};
  std::string foreign;
  const auto only = holds_only_listed(directory_fd, ".", "", folders, files, foreign);
  if (!only) return Err{PlatformError::Io};
  if (*only) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(foreign)};
}

PlatformResult<std::optional<mode_t>> close_directory_to_others(int directory_fd) {
  if (directory_fd < 0) return Err{PlatformError::InvalidInput};
  // An O_PATH descriptor cannot change a mode; one opened from it can.
  UniqueFd opened(::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!opened || ::fstat(opened.get(), &status) != 0) return Err{PlatformError::Io};
  const mode_t before = status.st_mode & 07777;
  if (before == 0700) return std::optional<mode_t>{};
  if (::fchmod(opened.get(), 0700) != 0) return Err{PlatformError::Io};
  return std::optional<mode_t>{before};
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
