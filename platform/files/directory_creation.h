#pragma once
// Making the per-user directories a service keeps its files in.

#include <string>

#include "platform/platform_error.h"

namespace bw {

// Creates every missing directory along the absolute path `path` (the last
// one included) with mode 0700, exactly: a new directory gets its mode set
// again, since the umask may have removed bits. Directories that exist are
// left as they are; the caller's own checks on opening decide about them.
// Each new directory is flushed, and so is its parent, so that it survives
// a crash. The first mkdir that fails other than with EEXIST, or a flush
// that fails, stops it, with its errno mapped by the errno table.
PlatformStatus create_missing_directories(const std::string& path);

// Creates the one directory `path`, whose parent exists, with mode 0700
// exactly, flushed with its parent as above. An existing name is
// AlreadyExists and left as it is, so a success means this call made it.
// A volume without room is NoSpace.
PlatformStatus create_new_directory(const std::string& path);

}  // namespace bw
