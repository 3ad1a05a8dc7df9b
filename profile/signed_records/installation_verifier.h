#pragma once
// The installation verifier: the public key of the profile's installation,
// trusted only after the stored identity binding has been re-derived from it
// and found identical. Every signed profile record is checked against it,
// including right after signing: a record is never checked against the
// signer's own public key.

#include "core/protocol/installation_signer.h"
#include "profile/profile_error.h"
#include "profile/signed_records/identity_binding.h"

namespace bw {

class InstallationVerifier {
 public:
  const Ed25519PublicKey& public_key() const { return public_key_; }

 private:
  friend ProfileResult<InstallationVerifier> load_installation_verifier(
      const IdentityBinding& identity);
  explicit InstallationVerifier(const Ed25519PublicKey& key) : public_key_(key) {}
  Ed25519PublicKey public_key_{};
};

// From the `identity` member of the verified profile document: the key text
// decodes as padded standard base64 to exactly 32 bytes that decode as an
// Edwards point, and both stored texts equal the binding re-derived from
// those bytes, byte for byte (so a key spelled differently is refused).
// Every failure is Binding.
ProfileResult<InstallationVerifier> load_installation_verifier(const IdentityBinding& identity);

// The loading alone, for a restored profile that must be confirmed before it
// is trusted.
ProfileStatus check_installation_verifier(const IdentityBinding& identity);

}  // namespace bw
