#pragma once
// Whether a file or folder is this user's alone: owned by the effective
// user, with no access for the group or others. What holds keys, locks and
// sealed history must be, or another account could put or change files.

#include <sys/stat.h>
#include <unistd.h>

namespace bw {

inline bool owner_only(const struct stat& status) {
  return status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

}  // namespace bw
