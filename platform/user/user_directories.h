#pragma once
// The per-user directories the platform services keep their files in, found
// from the XDG variables and the user's home (HOME, else the passwd entry).
// Only absolute values count: a relative XDG variable is ignored.

#include <string>
#include <string_view>

#include "platform/platform_error.h"

namespace bw {

// The name of this product's own directory inside a per-user directory.
inline constexpr std::string_view kProductDirectoryName = "velmorant-brackenway";

// $XDG_CONFIG_HOME when it is an absolute path (as it stands), else
// <home>/.config. NotFound without a home.
PlatformResult<std::string> config_directory();

// The directory for lock files: $XDG_RUNTIME_DIR/velmorant-brackenway when
// XDG_RUNTIME_DIR is an absolute path, else a fixed directory in the cache,
// <home>/.cache/velmorant-brackenway/locks, the same for every version so
// that all versions contend for the same files. NotFound without a home.
PlatformResult<std::string> runtime_lock_directory();

}  // namespace bw
