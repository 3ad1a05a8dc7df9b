/*
 * Derives both binding texts from the key bytes alone, so equal keys give equal bindings.
 */
#include "profile/signed_records/identity_binding.h"

#include "core/util/base64.h"

namespace bw {

IdentityBinding derive_identity_binding(const Ed25519PublicKey& public_key) {
  return IdentityBinding{installation_hash_of(public_key), base64_encode(public_key)};
}

}  // namespace bw
