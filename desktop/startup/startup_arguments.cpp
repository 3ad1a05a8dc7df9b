#include "desktop/startup/startup_arguments.h"

namespace bw {

Result<StartupArguments, std::string_view> read_startup_arguments(std::span<const std::string_view> arguments) {
  if (arguments.empty()) return StartupArguments{};
  if (arguments.size() != 2 || arguments[0] != "--profile") return Err{kUnsupportedStartupArgumentsText};
  // On this platform a path is absolute when it starts at the root.
  const std::string_view path = arguments[1];
  if (path.empty() || path.front() != '/') return Err{kAbsoluteProfilePathText};
  return StartupArguments{std::string(path)};
}

}  // namespace bw
