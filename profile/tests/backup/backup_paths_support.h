#pragma once
// Whether a path names an entry, the entry itself and not what a link names:
// the backup tests look for what a copy left or removed.

#include <sys/stat.h>

#include <string>

namespace bw::backup_test {

inline bool entry_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace bw::backup_test
