#pragma once
// The demonstration's own folders, as its seeders take them: each of
// XDG_CONFIG_HOME and XDG_DATA_HOME must name an absolute folder. The
// application passes over an empty or relative value and falls back to the
// owner's home, where the owner's own protection key lives; a seeder taking
// such a value would make or change that key, so it refuses instead.

#include <cstdlib>
#include <optional>
#include <string>

namespace bw::testing {

// Why the seeder cannot run here, or nothing when both folders are named.
inline std::optional<std::string> demo_home_refusal() {
  for (const char* home : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    const char* value = std::getenv(home);
    if (value == nullptr || value[0] == '\0') {
      return std::string(home) + " must name the demonstration's folder";
    }
    if (value[0] != '/') {
      return std::string(home) + " must name the demonstration's folder by an absolute path, not " + value;
    }
  }
  return std::nullopt;
}

}  // namespace bw::testing
