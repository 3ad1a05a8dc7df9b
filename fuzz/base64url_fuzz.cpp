// base64url without padding: a decoded text is the one canonical encoding of
// its bytes.
#include <algorithm>

#include "core/util/base64.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  if (auto bytes = bw::base64url_decode(text)) {
    FUZZ_CHECK(bw::base64url_encode(*bytes) == text);
  }
  const std::string encoded = bw::base64url_encode(bw::fuzz::as_bytes(data, size));
  auto round = bw::base64url_decode(encoded);
  FUZZ_CHECK(round && std::equal(round->begin(), round->end(), data, data + size));
  return 0;
}
