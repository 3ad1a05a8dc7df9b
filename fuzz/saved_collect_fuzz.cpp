// The saved provider-context collect record, decoded under the test
// installation key: a decoded record encodes back to a text that decodes as
// the same record. The issuer is the one the seed records were made for.
#include "core/context/saved_collect.h"
#include "fuzz/fuzz_check.h"
#include "testing/test_keys.h"

namespace {
constexpr std::string_view kIssuer = "https://brackenway.example/";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& key = bw::testing::installation_key().public_key();
  auto saved = bw::decode_saved_context_collect(bw::fuzz::as_text(data, size), key,
                                                kIssuer);
  if (!saved) return 0;
  auto encoded = bw::encode_saved_context_collect(*saved);
  FUZZ_CHECK(encoded.ok());
  auto again = bw::decode_saved_context_collect(*encoded, key, kIssuer);
  FUZZ_CHECK(again && *again == *saved);
  return 0;
}
