#include "profile/open_profile/initialization/path_entry.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace bw {

StorageResult<bool> path_entry_exists(std::string_view path) {
  if (path.empty()) return storage_io();
  const std::string text(path);
  struct stat st {};
  if (::lstat(text.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return storage_io();
}

}  // namespace bw
