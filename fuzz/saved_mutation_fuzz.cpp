// The saved controller mutation, decoded under the test installation key: a
// decoded record encodes back to a text that decodes as the same record.
#include "core/controller/saved_mutation.h"
#include "fuzz/fuzz_check.h"
#include "testing/test_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& key = bw::testing::installation_key().public_key();
  auto saved = bw::decode_saved_mutation(bw::fuzz::as_text(data, size), key);
  if (!saved) return 0;
  auto encoded = bw::encode_saved_mutation(*saved);
  FUZZ_CHECK(encoded.ok());
  auto again = bw::decode_saved_mutation(*encoded, key);
  FUZZ_CHECK(again && *again == *saved);
  return 0;
}
