/*
 * Small checks that answer a failing value with nothing or false.
 */
#include "app/worker/value_checks.h"

#include "core/util/hex.h"

namespace bw {

std::optional<std::string> is_lower_hex_32(std::string text) {
  if (!is_lower_hex(text, 32)) return std::nullopt;
  return text;
}

// An absent text never matches, not even an empty expected one.
bool take_text_equals(std::optional<std::string> text, std::string_view expected) {
  return text && *text == expected;
}

std::optional<std::filesystem::path> join_child_path(const std::filesystem::path& base, std::string child) {
  // A NUL is refused too, because system path calls would end the name there.
  if (child.empty() || child == "." || child == ".." || child.find('/') != std::string::npos ||
      child.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return base / std::move(child);
}

}  // namespace bw
