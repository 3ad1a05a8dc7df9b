/*
 * Records the device and inode of a new file or folder and later removes it while its name still
 * leads to that entry. Removal opens the parent folder and works relative to that descriptor, so
 * renaming the parent meanwhile does not redirect it. A folder is emptied depth first through open
 * descriptors before it is removed itself.
 */
#include "profile/store/files/made_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files/unique_fd.h"
#include "platform/paths/path_rules.h"

namespace bw {
namespace {

// Deep enough for every folder a backup or a copy lays out.
constexpr int kMadeTreeDepth = 16;

// On failure the result holds a negative descriptor, which the callers test for.
UniqueFd open_folder_at(int parent, const char* name) {
  int raw = -1;
  do {
    raw = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  return UniqueFd(raw);
}

// The parent folder held open and the last name, for an *at call.
bool split_made(const std::string& path, UniqueFd& parent, std::string& name) {
  const auto folder = parent_path(path);
  const auto last = last_path_name(path);
  if (!folder || !last) return false;
  parent = open_folder_at(AT_FDCWD, folder->c_str());
  name = *last;
  return parent.get() >= 0;
}

// A link at the name is examined itself, not its target, so it fails the type comparison.
bool still_made_entry(int parent, const std::string& name, const MadeEntry& made, mode_t type) {
  struct stat now {};
  if (::fstatat(parent, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return (now.st_mode & S_IFMT) == type && now.st_dev == made.device && now.st_ino == made.inode;
}

// Everything below the open folder that is a plain file or a folder of the
// same device; links and anything else are left (so is their folder).
bool empty_folder(int folder, dev_t device, int depth) {
  // The made folder is depth 0, so folders down to depth 16 are emptied and one at depth 17 stops
  // the descent and stays, with the folders above it.
  if (depth > kMadeTreeDepth) return false;
  // closedir closes the descriptor it was given, so a duplicate is listed and `folder` stays
  // usable for the calls below.
  const int listing = ::dup(folder);
  if (listing < 0) return false;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return false;
  }
  // Names are collected first, so that unlinking does not disturb a listing still in progress.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  bool all = true;
  for (const std::string& name : names) {
    struct stat entry {};
    if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || entry.st_dev != device) {
      all = false;
      continue;
    }
    if (S_ISREG(entry.st_mode)) {
      // The unlink stands left of && so that it runs even after an earlier failure: as much as
      // possible is removed, and `all` still ends false.
      all = ::unlinkat(folder, name.c_str(), 0) == 0 && all;
    } else if (S_ISDIR(entry.st_mode)) {
      const UniqueFd below = open_folder_at(folder, name.c_str());
      struct stat opened {};
      // The name may have been replaced between the stat and the open, so the opened folder must
      // have the inode seen before.
      if (below.get() < 0 || ::fstat(below.get(), &opened) != 0 || opened.st_ino != entry.st_ino ||
          opened.st_dev != device || !empty_folder(below.get(), device, depth + 1)) {
        all = false;
        continue;
      }
      all = ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 && all;
    } else {
      all = false;
    }
  }
  return all;
}

}  // namespace

std::optional<MadeEntry> note_made_entry(std::string_view path) {
  const std::string text(path);
  struct stat made {};
  if (::lstat(text.c_str(), &made) != 0) return std::nullopt;
  return MadeEntry{text, made.st_dev, made.st_ino};
}

std::optional<MadeEntry> note_made_file(std::string_view path, int fd) {
  struct stat made {};
  if (::fstat(fd, &made) != 0) return std::nullopt;
  return MadeEntry{std::string(path), made.st_dev, made.st_ino};
}

bool remove_made_file(const MadeEntry& made) {
  UniqueFd parent;
  std::string name;
  if (!split_made(made.path, parent, name)) return false;
  if (!still_made_entry(parent.get(), name, made, S_IFREG)) return false;
  return ::unlinkat(parent.get(), name.c_str(), 0) == 0;
}

bool remove_made_folder(const MadeEntry& made) {
  UniqueFd parent;
  std::string name;
  if (!split_made(made.path, parent, name)) return false;
  const UniqueFd folder = open_folder_at(parent.get(), name.c_str());
  struct stat opened {};
  if (folder.get() < 0 || ::fstat(folder.get(), &opened) != 0 || opened.st_dev != made.device ||
      opened.st_ino != made.inode) {
    return false;
  }
  // Identity was checked on the open descriptor before anything is deleted, and the name is
  // checked again afterwards because it may have changed during the emptying.
  if (!empty_folder(folder.get(), made.device, 0)) return false;
  if (!still_made_entry(parent.get(), name, made, S_IFDIR)) return false;
  return ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace bw
