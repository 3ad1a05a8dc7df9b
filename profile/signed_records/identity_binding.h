#pragma once
// The identity binding: the installation id and public key that tie the
// profile document and every signed profile record to one installation.

#include <string>

#include "core/protocol/installation_signer.h"

namespace bw {

struct IdentityBinding {
  std::string installation_id;  // 64 lowercase hex
  std::string public_key_b64;   // the 32 key bytes, standard base64 with padding (44 characters)

  friend bool operator==(const IdentityBinding&, const IdentityBinding&) = default;
};

// installation_id = lowercase hex SHA-256 of the 43-byte tag
// "velmorant:cobalt_windmills:installation:v1:" and the 32 key bytes;
// public_key_b64 = the key in padded standard base64.
IdentityBinding derive_identity_binding(const Ed25519PublicKey& public_key);

}  // namespace bw
