#pragma once
// Starting another copy of the application from a file that is already held
// open. What runs is the held file itself (execveat on its descriptor, no
// path is looked up again), so a file renamed into place after the checks
// is never started.

#include <string>

#include "platform/files/bound_directory.h"
#include "platform/files/bound_file.h"
#include "platform/platform_error.h"

namespace bw {

// Refuses (Unsafe), on the open descriptors, a file that is not a regular
// file or not executable by its owner, and a file or folder that is not
// owned by the effective user or root or that group or others may write.
PlatformStatus check_owned_executable(const BoundFile& file, const BoundDirectory& folder);
// The same check on two open descriptors: the program and its folder.
PlatformStatus check_owned_executable_handles(int file_fd, int folder_fd);

// check_owned_executable, then the file is started as a new process without
// a shell and without arguments (argv[0] is the file's path), with this
// process's environment and working folder. Every descriptor of ours is closed on exec: the program gets only
// the standard streams and a fresh read-only descriptor of itself, which an
// interpreted program needs to read its script. Not waited for: an
// intermediate child exits at once and the program is left on its own. Io
// when it could not be started.
PlatformStatus start_owned_executable(const BoundFile& file, const BoundDirectory& folder);

}  // namespace bw
