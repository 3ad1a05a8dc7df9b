// The credential document and the location document: an accepted text
// writes back to a text that reads as the same value, and a credential text
// is a fixed point of its normaliser.
#include "fuzz/fuzz_check.h"
#include "platform/credentials/credential_document.h"
#include "platform/credentials/credential_text.h"

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = bw::fuzz::as_bytes(data, size);

  if (auto document = bw::decode_credential_document(input)) {
    auto written = bw::encode_credential_document(*document);
    FUZZ_CHECK(written.ok());
    auto again = bw::decode_credential_document(bytes_of(written->view()));
    FUZZ_CHECK(again && again->api_key.view() == document->api_key.view() &&
               again->api_secret.view() == document->api_secret.view());
    auto key = bw::normalize_credential_text(document->api_key.view());
    FUZZ_CHECK(key && key->view() == document->api_key.view());
  }

  if (auto location = bw::parse_credential_location(input)) {
    auto written = bw::encode_credential_location(*location);
    FUZZ_CHECK(written.ok());
    auto again = bw::parse_credential_location(bytes_of(*written));
    FUZZ_CHECK(again && again->path == location->path &&
               again->protection == location->protection);
  }

  if (auto text = bw::normalize_credential_text(bw::fuzz::as_text(data, size))) {
    auto twice = bw::normalize_credential_text(text->view());
    FUZZ_CHECK(twice && twice->view() == text->view());
  }
  return 0;
}
