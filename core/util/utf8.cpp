#include "core/util/utf8.h"

#include <cstdint>
#include <cstring>

namespace bw {

// Strict UTF-8 decoding (no overlongs, no surrogates, nothing above
// U+10FFFF). A text that does not decode cannot be counted or screened, so
// the caller refuses it. Written here because no library in the dependency
// set hands back scalar values with their byte ranges.
std::optional<Utf8Scalar> decode_utf8_scalar(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(text[at]);
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    len = 1;
    cp = b0;
  } else if ((b0 & 0xE0U) == 0xC0U) {
    len = 2;
    cp = b0 & 0x1FU;
    min = 0x80;
  } else if ((b0 & 0xF0U) == 0xE0U) {
    len = 3;
    cp = b0 & 0x0FU;
    min = 0x800;
  } else if ((b0 & 0xF8U) == 0xF0U) {
    len = 4;
    cp = b0 & 0x07U;
    min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < len) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[at + k]);
    if ((b & 0xC0U) != 0x80U) return std::nullopt;
    cp = (cp << 6) | (b & 0x3FU);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Utf8Scalar{cp, at, at + len};
}

std::optional<std::vector<Utf8Scalar>> decode_utf8(std::string_view text) {
  std::vector<Utf8Scalar> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto scalar = decode_utf8_scalar(text, i);
    if (!scalar) return std::nullopt;
    out.push_back(*scalar);
    i = scalar->end;
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII go eight bytes at a time.
    if (text.size() - i >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    auto scalar = decode_utf8_scalar(text, i);
    if (!scalar) return false;
    i = scalar->end;
  }
  return true;
}

// The Unicode White_Space property. No Unicode library is in the dependency
// set, and the property is a small fixed list that has not changed since
// Unicode 6.3, so it is written out here.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace bw
