/*
 * Makes the fixed test keys and the signer bound to one of them, each once on first use and then
 * shared for the rest of the process.
 */
#include "testing/test_keys.h"

#include <cstdlib>

#include "core/util/base64.h"
#include "core/util/hex.h"
#include "testing/hex_decode.h"

namespace bw::testing {
namespace {
// A seed that does not decode or make a key ends the process, so callers need no error path.
Ed25519KeyPair from_hex_seed(const char* hex) {
  auto seed = from_hex(hex);
  if (!seed) std::abort();
  auto pair = Ed25519KeyPair::from_seed(*seed);
  if (!pair) std::abort();
  return std::move(pair).value();
}
}  // namespace

const Ed25519KeyPair& service_key() {
  static const Ed25519KeyPair key = from_hex_seed(kServiceSeedHex);
  return key;
}

const Ed25519KeyPair& installation_key() {
  static const Ed25519KeyPair key = from_hex_seed(kInstallationSeedHex);
  return key;
}

const InstallationSigner& installation_signer() {
  // Calling installation_key() inside the initialiser builds that key first, whatever order the
  // tests ask in.
  static const InstallationSigner signer = [] {
    auto bound = bind_installation_signer(installation_key(), kTestSessionId, kTestActivationEpoch,
                                          installation_hash_of(installation_key().public_key()));
    if (!bound) std::abort();
    return std::move(bound).value();
  }();
  return signer;
}

std::string service_signature_text(std::string_view message) {
  auto signature = service_key().sign(message);
  return base64url_encode(signature);
}

}  // namespace bw::testing
