#pragma once
// Directories held open along their whole path. A bind opens the target
// once through every link, then opens every directory on the requested path
// and on the target's real path one by one without following links, holds
// each of them open and records its identity; a symbolic link on the way is
// held itself, with its target text, and the target is walked the same way.
// A recheck proves that nothing on these paths was replaced, moved or
// re-pointed since.
//
// Linux has no mount-point links (mounted volumes are ordinary directories
// here), so a held link is always a symbolic link. Components are held as
// O_PATH descriptors, which need no read access and take no locks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/bound_file.h"
#include "platform/files/file_binding.h"
#include "platform/files/unique_fd.h"
#include "platform/platform_error.h"

namespace bw {

inline constexpr std::size_t kMaxHeldComponents = 512;
inline constexpr std::size_t kMaxWalkedPaths = 32;
inline constexpr std::size_t kMaxLinksOnPaths = 32;
inline constexpr std::size_t kMaxLinkTargetBytes = 16384;

struct BoundComponent {
  std::string final_path;
  std::uint64_t file_index = 0;
  std::uint32_t volume_serial = 0;
  std::uint32_t reparse_tag = 0;            // 0, or kReparseTagSymlink
  std::optional<std::string> reparse_data;  // a link's target text, as read
  UniqueFd handle;
};

class BoundDirectory {
 public:
  BoundDirectory() = default;
  BoundDirectory(BoundDirectory&&) noexcept = default;
  BoundDirectory& operator=(BoundDirectory&&) noexcept = default;
  BoundDirectory(const BoundDirectory&) = delete;
  BoundDirectory& operator=(const BoundDirectory&) = delete;

  // The first component is the target directory itself.
  const std::vector<BoundComponent>& components() const { return components_; }
  const std::string& requested_path() const { return requested_path_; }
  // Children are addressed by joining a name onto this path.
  const std::string& final_path() const { return final_path_; }
  std::uint64_t file_index() const { return file_index_; }
  std::uint32_t volume_serial() const { return volume_serial_; }
  bool bound() const { return bound_; }
  // The held descriptor of the target directory (an O_PATH descriptor).
  int handle() const { return components_.empty() ? -1 : components_.front().handle.get(); }

  FileBinding binding() const { return {volume_serial_, file_index_, final_path_}; }

 private:
  friend struct BoundDirectoryAccess;  // the bind and the recheck

  std::vector<BoundComponent> components_;
  std::string requested_path_;
  std::string final_path_;
  std::uint64_t file_index_ = 0;
  std::uint32_t volume_serial_ = 0;
  bool bound_ = false;
};

// Opens a directory for holding (O_PATH). `follow`: every link is followed.
// Not `follow`: a link in the last component is opened itself. The kind of
// the opened object is the caller's to check. `share_write` has no meaning on
// Linux (no share modes) and is kept for the callers' sake. Unsafe path:
// Unsafe; open errors by the errno table.
PlatformResult<UniqueFd> open_directory_handle(std::string_view path, bool follow, bool share_write);

// Limits: more than 32 walked paths, 32 links or 512 held components, or a
// link target over 16384 bytes: InvalidInput. A target that is not a
// directory, a link whose target cannot be resolved to a safe path: Unsafe.
PlatformResult<BoundDirectory> bind_directory_path(std::string_view path);

// Unbound: NotBound. A component whose identity, final path or link target
// differs, or that was deleted or replaced: Changed. Every failure unbinds.
PlatformStatus recheck_bound_directory(BoundDirectory& directory);

// Renames `file` to `name` inside `directory`, the directory that holds it,
// never replacing an existing entry (AlreadyExists, both entries kept). A name
// that is empty, "." or "..", or holds '/', ':', '\' or NUL: Unsafe, nothing
// touched. A file outside the directory: Unsafe. After the rename the file's
// identity must be its old one under the new path, else Mismatch and the file
// is unbound. On success the file carries its new path and both rechecks pass.
PlatformStatus rename_bound_file(BoundFile& file, BoundDirectory& directory, std::string_view name);

// Renames the file open as `fd` to `new_path` without replacing anything
// (rename_no_replace.h: on a file system without RENAME_NOREPLACE, a link
// and an unlink).
// The descriptor's current name must still name its file, else Changed.
// Unsafe path: Unsafe; 32767 bytes or more: InvalidInput; an existing
// target: AlreadyExists. The new parent directory is flushed afterwards.
PlatformStatus rename_by_handle(int fd, std::string_view new_path);

// One directory held open (O_PATH, no link followed) with its identity.
struct DirectoryHandle {
  std::string final_path;
  std::uint64_t file_index = 0;
  std::uint32_t volume_serial = 0;
  UniqueFd handle;
};

// A link or anything but a directory: Unsafe.
PlatformResult<DirectoryHandle> open_directory_no_follow(std::string_view path);

// join_child_name onto the handle's final path (Unsafe), then the child is
// opened relative to the held directory as by open_directory_no_follow.
PlatformResult<DirectoryHandle> open_child_directory(const DirectoryHandle& directory,
                                                     std::string_view name);

// The names in the directory ("." and ".." left out), in the platform's
// order, after checking the held identity again (Changed on a difference).
PlatformResult<std::vector<std::string>> list_directory_entries(const DirectoryHandle& directory);

struct EntryStatus {
  std::string final_path;
  std::uint64_t file_index = 0;
  std::uint32_t volume_serial = 0;
  std::optional<std::uint32_t> reparse_tag;  // present for a symbolic link
  std::uint64_t size = 0;
  std::uint64_t creation_time = 0;    // 100 ns units since 1601-01-01 UTC (birth time, else change time)
  std::uint64_t last_write_time = 0;  // same units
  std::uint32_t attributes = 0;
  mode_t mode = 0;
};

// The named entry of the directory, never following a link: a link is
// reported as itself. A name that is not one plain name: Unsafe; a missing
// entry: NotFound.
PlatformResult<EntryStatus> stat_child_no_follow(const DirectoryHandle& directory, std::string_view name);

}  // namespace bw
