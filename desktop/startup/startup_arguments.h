#pragma once
// The command line, judged on the program's own copy of the arguments
// before the UI toolkit starts (the toolkit never sees them): none, or
// exactly `--profile` and an absolute path.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/util/result.h"

namespace bw {

inline constexpr std::string_view kUnsupportedStartupArgumentsText = "Unsupported native startup arguments";
inline constexpr std::string_view kAbsoluteProfilePathText = "An absolute profile path is required";

struct StartupArguments {
  std::optional<std::string> profile_path;
};

// `arguments` are those after the program's name. The error is one of the
// two texts above.
Result<StartupArguments, std::string_view> read_startup_arguments(std::span<const std::string_view> arguments);

}  // namespace bw
