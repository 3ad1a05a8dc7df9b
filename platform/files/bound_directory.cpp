/*
 * Binds a directory path to held descriptors, later checks that the path still leads to the same
 * directory, and renames, lists and examines entries. Binding opens the target, then walks the
 * requested path, the final path and the link targets found on the way, holding a descriptor for
 * each name. A recheck compares the held components with what was recorded; once it fails, the
 * directory is unbound and later rechecks answer NotBound. The DirectoryHandle functions hold a
 * single descriptor instead and do no walk.
 */
#include "platform/files/bound_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "platform/files/rename_no_replace.h"
#include "platform/paths/errno_kind.h"
#include "platform/paths/path_rules.h"

namespace bw {

namespace {

bool is_directory(const HandleIdentity& identity) {
  return (identity.attributes & kFileAttributeDirectory) != 0;
}

bool is_link(const HandleIdentity& identity) {
  return (identity.attributes & kFileAttributeReparsePoint) != 0;
}

// Turns names back into a path: no names give "/", and a followed by b gives "/a/b".
std::string render_names(const std::vector<std::string>& names) {
  if (names.empty()) return std::string(1, '/');
  std::string out;
  for (const std::string& name : names) {
    out += '/';
    out += name;
  }
  return out;
}

// A held link's target text, read through its O_PATH descriptor. A target
// that fills the whole buffer may have been cut off: InvalidInput.
PlatformResult<std::string> read_link_target(int fd) {
  std::vector<char> buffer(kMaxLinkTargetBytes, '\0');
  // With an empty path, readlinkat reads the link the descriptor itself refers to, so its name is
  // not looked up again. The text has no terminating zero; its length comes from the return value.
  const ssize_t n = ::readlinkat(fd, "", buffer.data(), buffer.size());
  if (n < 0) return Err{PlatformError::Io};
  const auto length = static_cast<std::size_t>(n);
  if (length >= buffer.size()) return Err{PlatformError::InvalidInput};
  return std::string(buffer.data(), length);
}

// Where a link points, as an absolute path. A relative target is resolved
// against the real directory that holds the link (the link's own final path
// without its name), as the kernel resolves it.
PlatformResult<std::string> resolve_link_target(const std::string& link_final_path,
                                                const std::string& target) {
  if (target.empty()) return Err{PlatformError::Unsafe};
  std::string resolved;
  if (target.front() == '/') {
    resolved = target;
  } else {
    // Example: the link /a/b/l with target ../c starts from the names a and b; ".." removes b, c
    // is added, and the result is /a/c. A ".." with no name left to remove is Unsafe.
    const auto parent = parent_path(link_final_path);
    if (!parent) return Err{PlatformError::Unsafe};
    std::vector<std::string> names;
    for (std::string_view name : split_path(*parent).names) names.emplace_back(name);
    for (std::string_view name : split_path(target).names) {
      if (name == "..") {
        if (names.empty()) return Err{PlatformError::Unsafe};
        names.pop_back();
      } else {
        names.emplace_back(name);
      }
    }
    resolved = render_names(names);
  }
  if (!is_safe_absolute_path(resolved)) return Err{PlatformError::Unsafe};
  return resolved;
}

// A file index is unique only within its volume, so both are compared. The path is compared as
// well, so a directory that was moved no longer matches although it is the same directory.
bool same_identity(const HandleIdentity& identity, std::uint32_t volume_serial, std::uint64_t file_index,
                   const std::string& final_path) {
  return identity.volume_serial == volume_serial && identity.file_index == file_index &&
         paths_equal_by_components(identity.final_path, final_path);
}

// `name` must join onto the directory's final path as one plain name
// (Unsafe); the child is then opened relative to the held directory.
PlatformResult<UniqueFd> open_child_no_follow(const DirectoryHandle& directory,
                                              std::string_view name) {
  BW_TRY(auto&& joined, join_child_name(directory.final_path, name));
  const auto child = last_path_name(joined);
  if (!child) return Err{PlatformError::Unsafe};
  // O_PATH together with O_NOFOLLOW opens a link itself instead of failing, so callers can see
  // that the child is a link.
  const int raw = ::openat(directory.handle.get(), child->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) return Err{platform_error_from_errno(errno)};
  return UniqueFd(raw);
}

// 100-nanosecond units since 1601-01-01 UTC; times before that count as 0.
std::uint64_t to_file_time(std::int64_t seconds, std::uint32_t nanoseconds) {
  constexpr std::int64_t kEpochDifference = 11644473600;  // seconds from 1601 to 1970
  if (seconds < -kEpochDifference) return 0;
  // Example: second 0, the start of 1970, gives 116444736000000000, and 250 nanoseconds more add 2
  // units. The check above keeps the sum from being negative before the cast.
  return static_cast<std::uint64_t>(seconds + kEpochDifference) * 10000000u + nanoseconds / 100u;
}

}  // namespace

struct BoundDirectoryAccess {
  static PlatformResult<BoundDirectory> bind(std::string_view path);
  static PlatformStatus recheck(BoundDirectory& directory);
  static PlatformStatus recheck_components(BoundDirectory& directory);
  static PlatformStatus walk(BoundDirectory& directory, const std::string& path,
                             std::size_t& links, std::deque<std::string>& queue);
};

// The follow argument decides only about the last name: links earlier in the path are followed
// either way.
PlatformResult<UniqueFd> open_directory_handle(std::string_view path, bool follow, bool /*share_write*/) {
  if (!is_safe_absolute_path(path)) return Err{PlatformError::Unsafe};
  const std::string text(path);
  // The kind is checked by the callers from the identity, so a file where a
  // directory is expected is refused as such rather than as not found.
  const int flags = O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  const int raw = ::open(text.c_str(), flags);
  if (raw < 0) return Err{platform_error_from_errno(errno)};
  return UniqueFd(raw);
}

// Adds a held component for the root and for each longer prefix: /a/b holds /, /a and /a/b. A link
// is held itself, and its target is queued for a walk of its own, which covers the directories the
// target path goes through. The links count runs on over all walks of one binding.
PlatformStatus BoundDirectoryAccess::walk(BoundDirectory& directory, const std::string& path,
                                          std::size_t& links, std::deque<std::string>& queue) {
  const PathComponents parts = split_path(path);
  std::string current(1, '/');
  // The root, then every name in turn.
  for (std::size_t i = 0; i <= parts.names.size(); ++i) {
    if (i > 0) {
      if (current.back() != '/') current += '/';
      current += parts.names[i - 1];
    }
    if (directory.components_.size() >= kMaxHeldComponents) return Err{PlatformError::InvalidInput};
    BW_TRY(auto&& fd, open_directory_handle(current, false, true));
    BW_TRY(auto&& identity, read_handle_identity(fd.get()));
    BoundComponent component;
    component.final_path = identity.final_path;
    component.file_index = identity.file_index;
    component.volume_serial = identity.volume_serial;
    if (is_link(identity)) {
      if (++links > kMaxLinksOnPaths) return Err{PlatformError::InvalidInput};
      BW_TRY(auto&& target, read_link_target(fd.get()));
      BW_TRY(auto&& resolved, resolve_link_target(identity.final_path, target));
      queue.push_back(std::move(resolved));
      component.reparse_tag = kReparseTagSymlink;
      component.reparse_data = std::move(target);
    } else if (!is_directory(identity)) {
      return Err{PlatformError::Unsafe};
    }
    component.handle = std::move(fd);
    directory.components_.push_back(std::move(component));
    // Deeper names are opened through the link as the kernel resolves it.
  }
  return Ok<PlatformError>();
}

PlatformResult<BoundDirectory> BoundDirectoryAccess::bind(std::string_view path) {
  BW_TRY(auto&& target_fd, open_directory_handle(path, true, true));
  BW_TRY(auto&& target, read_handle_identity(target_fd.get()));
  if (!is_directory(target) || is_link(target)) return Err{PlatformError::Unsafe};

  BoundDirectory directory;
  directory.requested_path_ = std::string(path);
  directory.final_path_ = target.final_path;
  directory.file_index_ = target.file_index;
  directory.volume_serial_ = target.volume_serial;
  BoundComponent first;
  first.final_path = target.final_path;
  first.file_index = target.file_index;
  first.volume_serial = target.volume_serial;
  first.handle = std::move(target_fd);
  directory.components_.push_back(std::move(first));

  // Example: for /l/x, where /l links to /d, the walks are /l/x, then its final path /d/x, then
  // the queued /d. A path walked before is skipped, which also ends the loop when links lead back
  // to known paths.
  std::deque<std::string> queue{directory.requested_path_, directory.final_path_};
  std::vector<std::string> walked;
  std::size_t links = 0;
  while (!queue.empty()) {
    const std::string next = std::move(queue.front());
    queue.pop_front();
    const bool seen = std::any_of(walked.begin(), walked.end(), [&](const std::string& done) {
      return paths_equal_by_components(done, next);
    });
    if (seen) continue;
    if (walked.size() >= kMaxWalkedPaths) return Err{PlatformError::InvalidInput};
    walked.push_back(next);
    BW_TRY_STATUS(walk(directory, next, links, queue));
  }
  // Set before the recheck, which would answer NotBound otherwise. If the recheck fails, the new
  // object is dropped and the caller gets only the error.
  directory.bound_ = true;
  BW_TRY_STATUS(recheck(directory));
  return directory;
}

// The held descriptors keep their inodes alive, so a recorded file index cannot pass to a new
// entry in the meantime; comparing indexes relies on that. Closing the handles early would break
// it.
PlatformStatus BoundDirectoryAccess::recheck_components(BoundDirectory& directory) {
  for (const BoundComponent& component : directory.components_) {
    BW_TRY(auto&& identity, read_any_handle_identity(component.handle.get()));
    // A held directory or link that was deleted, or replaced by another
    // entry of its name, no longer has the identity it was bound with.
    if (identity.link_count == 0) return Err{PlatformError::Changed};
    const bool link = is_link(identity);
    if (!link && !is_directory(identity)) return Err{PlatformError::Unsafe};
    const std::uint32_t tag = link ? kReparseTagSymlink : 0;
    if (!same_identity(identity, component.volume_serial, component.file_index, component.final_path) ||
        tag != component.reparse_tag) {
      return Err{PlatformError::Changed};
    }
    if (component.reparse_data) {
      BW_TRY(auto&& target, read_link_target(component.handle.get()));
      if (target != *component.reparse_data) return Err{PlatformError::Changed};
    }
  }
  // A held descriptor stays with its entry whatever the name leads to now, so the requested path
  // itself is opened again, through its links, and compared with the bound directory.
  BW_TRY(auto&& fd, open_directory_handle(directory.requested_path_, true, true));
  BW_TRY(auto&& target, read_handle_identity(fd.get()));
  if (!is_directory(target) || is_link(target)) return Err{PlatformError::Unsafe};
  if (!same_identity(target, directory.volume_serial_, directory.file_index_, directory.final_path_)) {
    return Err{PlatformError::Changed};
  }
  return Ok<PlatformError>();
}

PlatformStatus BoundDirectoryAccess::recheck(BoundDirectory& directory) {
  if (!directory.bound_) return Err{PlatformError::NotBound};
  auto status = recheck_components(directory);
  if (!status) directory.bound_ = false;
  return status;
}

PlatformResult<BoundDirectory> bind_directory_path(std::string_view path) {
  return BoundDirectoryAccess::bind(path);
}

PlatformStatus recheck_bound_directory(BoundDirectory& directory) {
  return BoundDirectoryAccess::recheck(directory);
}

PlatformStatus rename_by_handle(int fd, std::string_view new_path) {
  if (!is_safe_absolute_path(new_path)) return Err{PlatformError::Unsafe};
  if (new_path.size() >= 32767) return Err{PlatformError::InvalidInput};
  BW_TRY(auto&& identity, read_handle_identity(fd));
  const auto old_parent = parent_path(identity.final_path);
  const auto old_name = last_path_name(identity.final_path);
  const auto new_parent = parent_path(new_path);
  const auto new_name = last_path_name(new_path);
  if (!old_parent || !old_name || !new_parent || !new_name) return Err{PlatformError::Unsafe};

  // Opened with O_RDONLY rather than O_PATH, because the fsync calls below fail with EBADF on an
  // O_PATH descriptor.
  const int old_raw = ::open(old_parent->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (old_raw < 0) return Err{platform_error_from_errno(errno)};
  const UniqueFd old_directory(old_raw);
  const int new_raw = ::open(new_parent->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (new_raw < 0) return Err{platform_error_from_errno(errno)};
  const UniqueFd new_directory(new_raw);

  // Linux renames by name, not by handle: the name must still be this file.
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0) return Err{PlatformError::Io};
  // AT_SYMLINK_NOFOLLOW examines the entry under the name itself, so a link there that leads to
  // the held file is not taken for the file.
  if (::fstatat(old_directory.get(), old_name->c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return Err{platform_error_from_errno(errno)};
  }
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return Err{PlatformError::Changed};

  if (const int failed = rename_no_replace(old_directory.get(), old_name->c_str(), new_directory.get(),
                                           new_name->c_str());
      failed != 0) {
    return Err{platform_error_from_errno(failed)};
  }
  // Syncing the parent makes the new name last through a crash; with two different parents the old
  // one is synced too, so that the removal of the old name is stored. An error from here on comes
  // with the file already renamed.
  if (::fsync(new_directory.get()) != 0) return Err{platform_error_from_errno(errno)};
  if (*old_parent != *new_parent && ::fsync(old_directory.get()) != 0) return Err{platform_error_from_errno(errno)};
  return Ok<PlatformError>();
}

PlatformStatus rename_bound_file(BoundFile& file, BoundDirectory& directory, std::string_view name) {
  // The length 4 is given so that the zero byte is among the refused characters; without it the
  // view would end before that byte.
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/:\\\0", 4)) != std::string_view::npos) {
    return Err{PlatformError::Unsafe};
  }
  BW_TRY_STATUS(recheck_bound_directory(directory));
  BW_TRY_STATUS(recheck_bound_file(file));
  // The file must already lie directly in this directory, so the call can change its name but not
  // move it elsewhere.
  const auto parent = parent_path(file.path());
  if (!parent || !paths_equal_by_components(*parent, directory.final_path())) {
    return Err{PlatformError::Unsafe};
  }
  BW_TRY(auto&& new_path, join_child_name(directory.final_path(), name));
  BW_TRY_STATUS(rename_by_handle(file.handle(), new_path));
  // When this read fails or disagrees with the expected place, the file is unbound rather than
  // left with a path that may no longer be its own.
  auto identity = read_regular_file_identity(file.handle());
  if (!identity) {
    file.unbind();
    return Err{identity.error()};
  }
  if (identity->volume_serial != file.volume_serial() || identity->file_index != file.file_index() ||
      !paths_equal_by_components(identity->final_path, new_path)) {
    file.unbind();
    return Err{PlatformError::Mismatch};
  }
  // Must precede the final rechecks: until here the file still records its old path.
  file.take_renamed_identity(*identity);
  BW_TRY_STATUS(flush_handle(file.handle()));
  BW_TRY_STATUS(recheck_bound_directory(directory));
  return recheck_bound_file(file);
}

namespace {

// Takes over the descriptor, so it is closed when an error is returned. Callers open without
// following a last link, so such a link arrives here as itself and is Unsafe.
PlatformResult<DirectoryHandle> directory_handle_of(UniqueFd fd) {
  BW_TRY(auto&& identity, read_handle_identity(fd.get()));
  if (!is_directory(identity) || is_link(identity)) return Err{PlatformError::Unsafe};
  DirectoryHandle handle;
  handle.final_path = identity.final_path;
  handle.file_index = identity.file_index;
  handle.volume_serial = identity.volume_serial;
  handle.handle = std::move(fd);
  return handle;
}

}  // namespace

PlatformResult<DirectoryHandle> open_directory_no_follow(std::string_view path) {
  BW_TRY(auto&& fd, open_directory_handle(path, false, false));
  return directory_handle_of(std::move(fd));
}

PlatformResult<DirectoryHandle> open_child_directory(const DirectoryHandle& directory,
                                                     std::string_view name) {
  BW_TRY(auto&& fd, open_child_no_follow(directory, name));
  return directory_handle_of(std::move(fd));
}

PlatformResult<std::vector<std::string>> list_directory_entries(const DirectoryHandle& directory) {
  BW_TRY(auto&& identity, read_handle_identity(directory.handle.get()));
  if (!same_identity(identity, directory.volume_serial, directory.file_index, directory.final_path)) {
    return Err{PlatformError::Changed};
  }
  // Listed through the held descriptor, not by path.
  const int raw = ::openat(directory.handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // An O_PATH descriptor cannot be read, which is why "." is opened for reading. The new
  // descriptor has its own read position, so each call lists from the start.
  if (raw < 0) return Err{platform_error_from_errno(errno)};
  // On success the stream owns raw and closedir closes it; only a failure leaves the closing to
  // this function.
  DIR* stream = ::fdopendir(raw);
  if (stream == nullptr) {
    ::close(raw);
    return Err{PlatformError::Io};
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error; errno tells them apart only when it
    // was zero before the call.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Saved at once, since closedir may change errno. A read error discards the names gathered so
  // far, so a partial list is not returned as a full one.
  const int read_error = errno;
  ::closedir(stream);
  if (read_error != 0) return Err{platform_error_from_errno(read_error)};
  return names;
}

PlatformResult<EntryStatus> stat_child_no_follow(const DirectoryHandle& directory, std::string_view name) {
  BW_TRY(auto&& fd, open_child_no_follow(directory, name));
  BW_TRY(auto&& identity, read_any_handle_identity(fd.get()));
  struct statx sx {};
  // An empty path with AT_EMPTY_PATH examines the open descriptor, so size and times belong to the
  // same entry as the identity read above.
  if (::statx(fd.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return Err{platform_error_from_errno(errno)};
  }
  EntryStatus status;
  status.final_path = identity.final_path;
  status.file_index = identity.file_index;
  status.volume_serial = identity.volume_serial;
  if (is_link(identity)) status.reparse_tag = kReparseTagSymlink;
  status.size = sx.stx_size;
  // Not every file system reports a birth time. The change time is used then, and it moves
  // whenever the entry's content or metadata changes, so creation_time is not a fixed value in
  // that case.
  const statx_timestamp created = (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime : sx.stx_ctime;
  status.creation_time = to_file_time(created.tv_sec, created.tv_nsec);
  status.last_write_time = to_file_time(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  status.attributes = identity.attributes;
  status.mode = identity.mode;
  return status;
}

}  // namespace bw
