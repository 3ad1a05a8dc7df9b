#pragma once
// The home directory of the effective user: HOME when it is an absolute path,
// else the user's passwd entry. The per-user directories of the platform
// services (configuration, cache) are found below it.

#include <string>

#include "platform/platform_error.h"

namespace bw {

// NotFound when neither gives an absolute path.
PlatformResult<std::string> current_user_home();

}  // namespace bw
