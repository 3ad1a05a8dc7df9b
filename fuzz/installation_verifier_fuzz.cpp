// The identity binding that a profile document stores, as "<installation id>
// <line feed><public key text>": a verifier loads only from the one binding
// its key derives.
#include <string>

#include "fuzz/fuzz_check.h"
#include "profile/profile_error.h"
#include "profile/signed_records/identity_binding.h"
#include "profile/signed_records/installation_verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  const std::size_t split = text.find('\n');
  if (split == std::string_view::npos) return 0;
  const bw::IdentityBinding binding{std::string(text.substr(0, split)),
                                    std::string(text.substr(split + 1))};
  auto verifier = bw::load_installation_verifier(binding);
  if (!verifier) {
    FUZZ_CHECK(verifier.error().kind == bw::ProfileErrorKind::Binding);
    return 0;
  }
  FUZZ_CHECK(bw::derive_identity_binding(verifier->public_key()) == binding);
  return 0;
}
