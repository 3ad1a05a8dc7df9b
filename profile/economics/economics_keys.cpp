/*
 * Converts between a record's signature text and raw signature bytes, with the cryptography left
 * to whichever RecordVerifier or RecordSigner the caller passes in.
 */
#include "profile/economics/economics_keys.h"

#include <algorithm>

#include "core/protocol/ed25519_verify.h"
#include "core/protocol/signature_text.h"

namespace bw::economics {

bool PublicKeyVerifier::verify(std::string_view message, const Ed25519Signature& signature) const {
  return verify_ed25519_strict_memoized(key_, message, signature);
}

ProfileStatus verify_record_signature(std::string_view signature_text,
                                      const std::optional<std::string>& signing_bytes,
                                      const RecordVerifier& verifier) {
  auto decoded = decode_signature_bytes(signature_text);
  if (!decoded) return profile_error(ProfileErrorKind::Corrupt);
  if (!signing_bytes) return profile_error(ProfileErrorKind::Corrupt);
  // The length must be settled before the copy: std::copy writes as many bytes as were decoded,
  // and a longer text would run past the end of the fixed array. A shorter one would leave zero
  // bytes at its tail.
  if (decoded->size() != Ed25519Signature{}.size()) return profile_error(ProfileErrorKind::Corrupt);
  Ed25519Signature signature{};
  std::copy(decoded->begin(), decoded->end(), signature.begin());
  if (!verifier.verify(*signing_bytes, signature)) return profile_error(ProfileErrorKind::Binding);
  return Ok<ProfileError>();
}

std::string sign_record_bytes(std::string_view signing_bytes, const RecordSigner& signer) {
  return encode_signature_text(signer.sign(signing_bytes));
}

}  // namespace bw::economics
