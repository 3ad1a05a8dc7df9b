// The UTF-8 decoder: scalars tile the text without gaps, are never
// surrogates or above U+10FFFF, each is written back as the bytes it was read
// from (so overlong forms are refused), and the one-scalar reader agrees.
#include <string>

#include "core/util/utf8.h"
#include "fuzz/fuzz_check.h"

namespace {

std::string encode(char32_t c) {
  std::string out;
  const auto v = static_cast<std::uint32_t>(c);
  if (v < 0x80) {
    out += static_cast<char>(v);
  } else if (v < 0x800) {
    out += static_cast<char>(0xC0 | (v >> 6));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    out += static_cast<char>(0xE0 | (v >> 12));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (v >> 18));
    out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  auto scalars = bw::decode_utf8(text);
  if (!scalars) return 0;
  std::size_t at = 0;
  for (const bw::Utf8Scalar& s : *scalars) {
    FUZZ_CHECK(s.begin == at && s.end > s.begin && s.end <= size);
    FUZZ_CHECK(s.value <= 0x10FFFF && (s.value < 0xD800 || s.value > 0xDFFF));
    FUZZ_CHECK(encode(s.value) == text.substr(s.begin, s.end - s.begin));
    auto one = bw::decode_utf8_scalar(text, at);
    FUZZ_CHECK(one && one->value == s.value && one->end == s.end);
    at = s.end;
  }
  FUZZ_CHECK(at == size);
  return 0;
}
