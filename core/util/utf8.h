#pragma once
// Strict UTF-8 decoding and the Unicode White_Space property, for the screens
// that count characters or trim white space.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace bw {

// One decoded scalar value with the byte range it occupies in the text.
struct Utf8Scalar {
  char32_t value;
  std::size_t begin;
  std::size_t end;
};

// Strict decoding: no overlong forms, no surrogates, nothing above U+10FFFF;
// nothing for a text that does not decode.
std::optional<std::vector<Utf8Scalar>> decode_utf8(std::string_view text);

// The one scalar value that starts at byte `at`, by the same rules; nothing
// when `at` is at or past the end or no scalar value starts there.
std::optional<Utf8Scalar> decode_utf8_scalar(std::string_view text, std::size_t at);

// True when the whole text decodes by the same rules; allocates nothing, so
// readers of large outside texts check them up front.
bool is_valid_utf8(std::string_view text);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

}  // namespace bw
