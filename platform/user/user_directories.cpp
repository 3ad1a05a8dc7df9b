/*
 * Picks a per-user base directory from an XDG variable or, failing that, from the user's home. It
 * only builds path strings and creates nothing on disk.
 */
#include "platform/user/user_directories.h"

#include <cstdlib>

#include "platform/user/user_home.h"

namespace bw {
namespace {

const char* absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable fails the slash test too and counts as unset.
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

}  // namespace

PlatformResult<std::string> config_directory() {
  if (const char* config = absolute_variable("XDG_CONFIG_HOME")) return std::string(config);
  // Reached only without a usable variable.
  BW_TRY(auto home, current_user_home());
  return home + "/.config";
}

PlatformResult<std::string> runtime_lock_directory() {
  if (const char* runtime = absolute_variable("XDG_RUNTIME_DIR")) {
    return std::string(runtime) + "/" + std::string(kProductDirectoryName);
  }
  BW_TRY(auto home, current_user_home());
  return home + "/.cache/" + std::string(kProductDirectoryName) + "/locks";
}

}  // namespace bw
