// The stored pending economics record, decoded under the test installation
// key: a decoded record encodes back to a text that decodes as the same
// record, and its request bytes decode.
#include "core/economics/pending_economics.h"
#include "fuzz/fuzz_check.h"
#include "testing/test_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& key = bw::testing::installation_key().public_key();
  auto record = bw::decode_pending_economics(bw::fuzz::as_text(data, size), key);
  if (!record) return 0;
  FUZZ_CHECK(bw::pending_economics_request_bytes(*record).ok());
  auto encoded = bw::encode_pending_economics(*record);
  FUZZ_CHECK(encoded.ok());
  auto again = bw::decode_pending_economics(*encoded, key);
  FUZZ_CHECK(again && *again == *record);
  return 0;
}
