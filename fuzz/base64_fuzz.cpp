// Standard base64 with padding: a decoded text is the one canonical
// encoding of its bytes, and the wiping decoder agrees with the plain one.
#include <algorithm>

#include "core/util/base64.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  auto bytes = bw::base64_decode(text);
  auto secret = bw::base64_decode_secret(text);
  FUZZ_CHECK(bytes.has_value() == secret.has_value());
  if (bytes) {
    FUZZ_CHECK(std::equal(bytes->begin(), bytes->end(), secret->begin(), secret->end()));
    FUZZ_CHECK(bw::base64_encode(*bytes) == text);
  }
  // Every byte string encodes to a text that decodes back to it.
  const std::string encoded = bw::base64_encode(bw::fuzz::as_bytes(data, size));
  auto round = bw::base64_decode(encoded);
  FUZZ_CHECK(round && std::equal(round->begin(), round->end(), data, data + size));
  return 0;
}
