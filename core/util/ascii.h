#pragma once
// ASCII character classes of the value rules: byte tests, never locale-dependent.

#include <string_view>

namespace bw {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// True when every byte is an ASCII digit; the empty text too, so callers
// bound the length themselves.
constexpr bool all_ascii_digits(std::string_view text) {
  for (char c : text) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

}  // namespace bw
