#pragma once
// The two key roles of the economics journal. Records are signed with the
// installation's signing key, and every record, a freshly signed one
// included, is checked with the verifier of the profile document's identity,
// never with the signer's own public key: a signer holding another key then
// fails at once instead of writing records the profile cannot read back.

#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/installation_signer.h"
#include "profile/profile_error.h"

namespace bw::economics {

class RecordVerifier {
 public:
  virtual ~RecordVerifier() = default;
  virtual const Ed25519PublicKey& public_key() const = 0;
  // Strict Ed25519 over `message`.
  virtual bool verify(std::string_view message, const Ed25519Signature& signature) const = 0;
};

class RecordSigner {
 public:
  virtual ~RecordSigner() = default;
  virtual Ed25519Signature sign(std::string_view message) const = 0;
};

// A verifier over a public key already taken from the document's identity;
// strict verification through the process-wide memo of verified signatures.
class PublicKeyVerifier final : public RecordVerifier {
 public:
  explicit PublicKeyVerifier(const Ed25519PublicKey& key) : key_(key) {}
  const Ed25519PublicKey& public_key() const override { return key_; }
  bool verify(std::string_view message, const Ed25519Signature& signature) const override;

 private:
  Ed25519PublicKey key_;
};

// Signs with a key pair that the caller keeps alive.
class KeyPairSigner final : public RecordSigner {
 public:
  explicit KeyPairSigner(const Ed25519KeyPair& key) : key_(&key) {}
  Ed25519Signature sign(std::string_view message) const override { return key_->sign(message); }

 private:
  const Ed25519KeyPair* key_;
};

// The signature member of a signed record, checked over its signing bytes:
// a text that is not strict unpadded base64url, signing bytes that could not
// be formed (`signing_bytes` empty) or a decoded length other than 64 is
// Corrupt; a signature that does not verify is Binding.
ProfileStatus verify_record_signature(std::string_view signature_text,
                                      const std::optional<std::string>& signing_bytes,
                                      const RecordVerifier& verifier);

// The 86-character signature text of `signing_bytes`.
std::string sign_record_bytes(std::string_view signing_bytes, const RecordSigner& signer);

}  // namespace bw::economics
