#pragma once
// Plain value checks the worker's account and storage code share: a
// 32-digit lowercase hex text, a text compared with what was expected, the
// first value kept, and a child name that stays inside its base folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace bw {

// Exactly 32 lowercase hex digits.
std::optional<std::string> is_lower_hex_32(std::string text);

template <class T>
void keep_first_value(std::optional<T>& slot, T value) {
  if (!slot) slot = std::move(value);
}

bool take_text_equals(std::optional<std::string> text, std::string_view expected);

// The base joined with one plain child name; none for an empty name, "."
// or "..", or a name with a separator, which would leave the base (an
// absolute one would replace it).
std::optional<std::filesystem::path> join_child_path(const std::filesystem::path& base, std::string child);

}  // namespace bw
