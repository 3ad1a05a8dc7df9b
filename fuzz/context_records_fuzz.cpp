// The stored provider-context pending and completed records, decoded under
// the test installation key and the issuer the seeds were made for: an
// accepted text encodes back to a text that decodes as the same record.
#include "fuzz/fuzz_check.h"
#include "profile/side_records/context_completed.h"
#include "profile/tests/signed_records/test_verifier.h"

namespace {
constexpr std::string_view kIssuer = "https://brackenway.example/";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  const auto& key = bw::testing::installation_verifier();
  if (auto pending = bw::decode_context_pending_text(text, key, kIssuer)) {
    auto encoded = bw::encode_context_pending_text(*pending);
    FUZZ_CHECK(encoded.ok());
    auto again = bw::decode_context_pending_text(*encoded, key, kIssuer);
    FUZZ_CHECK(again && *again == *pending);
  }
  if (auto completed = bw::decode_context_completed_text(text, key, kIssuer)) {
    auto encoded = bw::encode_context_completed_text(*completed);
    FUZZ_CHECK(encoded.ok());
    auto again = bw::decode_context_completed_text(*encoded, key, kIssuer);
    FUZZ_CHECK(again && *again == *completed);
  }
  return 0;
}
