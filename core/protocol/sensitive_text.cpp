#include "core/protocol/sensitive_text.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/utf8.h"
#include "core/protocol/value_formats.h"
#include "core/util/ascii.h"

namespace bw {
namespace {

using Scalar = Utf8Scalar;

bool is_separator_scalar(char32_t c) {
  switch (c) {
    case U'(':
    case U')':
    case U',':
    case U'/':
    case U':':
    case U';':
    case U'=':
    case U'[':
    case U'\\':
    case U']':
      return true;
    default:
      return is_unicode_white_space(c);
  }
}

bool is_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_token_scalar(char32_t c) {
  if (c >= 0x80) return false;
  const char a = static_cast<char>(c);
  return is_ascii_alpha(a) || is_ascii_digit(a) || a == '-' || a == '.' || a == '@';
}

// Splits at every `sep`, empty parts included.
std::vector<std::string_view> split_all(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

bool is_dotted_quad(std::string_view token) {
  const auto parts = split_all(token, '.');
  if (parts.size() != 4) return false;
  for (const auto part : parts) {
    if (part.empty() || part.size() > 3) return false;
    const auto value = ascii_digits_value(part, 255);
    if (!value) return false;
  }
  return true;
}

bool is_uuid_shaped(std::string_view token) {
  while (!token.empty() && (token.front() == '{' || token.front() == '}')) token.remove_prefix(1);
  while (!token.empty() && (token.back() == '{' || token.back() == '}')) token.remove_suffix(1);
  const auto parts = split_all(token, '-');
  static constexpr std::array<std::size_t, 5> kLengths = {8, 4, 4, 4, 12};
  if (parts.size() != kLengths.size()) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].size() != kLengths[i]) return false;
    for (const char c : parts[i]) {
      if (!is_hex_digit(c)) return false;
    }
  }
  return true;
}

bool is_address_shaped(std::string_view token) {
  const std::size_t at = token.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  return token.find('.', at + 1) != std::string_view::npos;
}

// Trims non-token characters from both ends of the piece [first, last) of
// `scalars` and tests the remaining token against the three shapes.
bool piece_is_sensitive(std::string_view text, const std::vector<Scalar>& scalars,
                        std::size_t first, std::size_t last) {
  while (first < last && !is_token_scalar(scalars[first].value)) ++first;
  while (last > first && !is_token_scalar(scalars[last - 1].value)) --last;
  if (first == last) return false;
  const std::string_view token =
      text.substr(scalars[first].begin, scalars[last - 1].end - scalars[first].begin);
  return has_sensitive_shape(token);
}

}  // namespace

bool is_free_of_sensitive_text(std::string_view text, std::size_t limit) {
  if (text.empty()) return false;
  const auto scalars = decode_utf8(text);
  if (!scalars) return false;
  if (scalars->size() > limit) return false;
  for (const auto& s : *scalars) {
    if (s.value < 0x20 || (s.value >= 0x7F && s.value <= 0x9F)) return false;
  }

  // Only ASCII capitals are folded; the copy is used for the word search only.
  const std::string lowered = ascii_lower(text);
  for (const auto word : kSensitiveWords) {
    if (lowered.find(word) != std::string::npos) return false;
  }

  std::size_t piece_start = 0;
  for (std::size_t i = 0; i <= scalars->size(); ++i) {
    if (i == scalars->size() || is_separator_scalar((*scalars)[i].value)) {
      if (i > piece_start && piece_is_sensitive(text, *scalars, piece_start, i)) return false;
      piece_start = i + 1;
    }
  }
  return true;
}

bool is_positive_u64_text(std::string_view text) {
  return parse_decimal_id(text).has_value();
}

bool is_sensitive_scan_separator(char32_t c) { return is_separator_scalar(c); }

bool is_sensitive_token_char(char32_t c) { return is_token_scalar(c); }

bool has_sensitive_shape(std::string_view token) {
  return is_dotted_quad(token) || is_uuid_shaped(token) || is_address_shaped(token);
}

}  // namespace bw
