// Hex texts: the decoder reads both letter cases (so only the lower-case
// form of an accepted text is its encoding), and the checks agree with it.
#include <algorithm>
#include <cctype>
#include <string>

#include "core/util/hex.h"
#include "fuzz/fuzz_check.h"
#include "testing/hex_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  if (auto bytes = bw::from_hex(text)) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    FUZZ_CHECK(bw::to_lower_hex(*bytes) == lower);
  }
  if (text.size() % 2 == 0 && bw::is_lower_hex(text, text.size())) {
    FUZZ_CHECK(bw::from_hex(text).has_value());
  }
  const std::string encoded = bw::to_lower_hex(bw::fuzz::as_bytes(data, size));
  FUZZ_CHECK(bw::is_lower_hex(encoded, 2 * size));
  FUZZ_CHECK(bw::to_lower_hex_secret(bw::fuzz::as_bytes(data, size)).view() == encoded);
  auto round = bw::from_hex(encoded);
  FUZZ_CHECK(round && std::equal(round->begin(), round->end(), data, data + size));
  return 0;
}
