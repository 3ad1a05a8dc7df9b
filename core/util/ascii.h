#pragma once
// ASCII character classes and case folding of the value rules: byte tests,
// never locale-dependent. Only A-Z and a-z have a case; every other byte,
// UTF-8 included, is left as it is.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace bw {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

// True when every byte is an ASCII digit; the empty text too, so callers
// bound the length themselves.
constexpr bool all_ascii_digits(std::string_view text) {
  for (char c : text) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

// The value of one or more ASCII digits (leading zeros taken as they come)
// when it is at most `max`; nothing for any other byte, an empty text or a
// larger value. The one digit reader, for every unsigned width the 128-bit
// amounts included: each format adds its own rules on sign, leading zeros
// and length around it.
template <class Unsigned>
constexpr std::optional<Unsigned> ascii_digits_as(std::string_view text,
                                                  Unsigned max = static_cast<Unsigned>(~Unsigned{0})) {
  if (text.empty()) return std::nullopt;
  Unsigned value = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    const auto digit = static_cast<Unsigned>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

constexpr std::optional<std::uint64_t> ascii_digits_value(
    std::string_view text, std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
  return ascii_digits_as<std::uint64_t>(text, max);
}

constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A copy with A-Z folded to a-z.
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

constexpr char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// A copy with a-z folded to A-Z.
inline std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// Equal when A-Z and a-z are taken as one; every other byte exactly.
constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace bw
