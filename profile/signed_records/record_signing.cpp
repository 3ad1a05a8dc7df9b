/*
 * Forms a record's canonical bytes, signs them and checks signatures over them. Signing and
 * checking a value tree both take their bytes from record_signing_bytes, so the two sides agree on
 * what was signed. verify_record_value takes the signature text out of the tree and passes it,
 * with those bytes, to verify_record_signature, which also serves callers that already hold the
 * bytes.
 */
#include "profile/signed_records/record_signing.h"

#include <algorithm>

#include "core/json/canonical_json.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/signature_text.h"

namespace bw {

ProfileResult<std::string> encode_canonical_json(const Json& value) {
  auto bytes = canonical_json_bytes(value);
  if (!bytes) return profile_error(ProfileErrorKind::Corrupt);
  return std::move(*bytes);
}

ProfileResult<std::string> record_signing_bytes(const Json& record) {
  auto bytes = canonical_signing_bytes(record);
  if (!bytes) return profile_error(ProfileErrorKind::Corrupt);
  return std::move(*bytes);
}

std::string sign_record_bytes(const Ed25519KeyPair& key, std::string_view signing_bytes) {
  return encode_signature_text(key.sign(signing_bytes));
}

ProfileResult<std::string> sign_record(const Json& record, const Ed25519KeyPair& key) {
  BW_TRY(auto bytes, record_signing_bytes(record));
  return sign_record_bytes(key, bytes);
}

ProfileStatus check_record_domain(std::string_view domain, std::string_view expected) {
  if (domain != expected) return profile_error(ProfileErrorKind::Binding);
  return Ok<ProfileError>();
}

ProfileStatus verify_record_signature(const InstallationVerifier& verifier,
                                      std::string_view signing_bytes,
                                      std::string_view signature_text) {
  auto decoded = decode_signature_bytes(signature_text);
  // The length is settled before the copy below, which checks no bounds itself: a text that
  // decodes to 63 or 65 bytes stops here.
  if (!decoded || decoded->size() != 64) return profile_error(ProfileErrorKind::Corrupt);
  Ed25519Signature signature{};
  std::copy(decoded->begin(), decoded->end(), signature.begin());
  // The text is well formed by now, so a failure means another key or other bytes, hence Binding
  // and not Corrupt.
  if (!verify_ed25519_strict_memoized(verifier.public_key(), signing_bytes, signature)) {
    return profile_error(ProfileErrorKind::Binding);
  }
  return Ok<ProfileError>();
}

ProfileStatus verify_record_value(const Json& record, const InstallationVerifier& verifier) {
  if (!record.is_object()) return profile_error(ProfileErrorKind::Corrupt);
  auto member = record.find("signature");
  if (member == record.end() || !member->is_string()) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  // Borrowed from `record`, not copied, so the tree must stay unchanged until the final check has
  // read it.
  const auto& text = member->get_ref<const std::string&>();
  // The text is decoded before the bytes are formed, so a malformed
  // signature never costs an encoding.
  if (!decode_signature_bytes(text)) return profile_error(ProfileErrorKind::Corrupt);
  BW_TRY(auto bytes, record_signing_bytes(record));
  return verify_record_signature(verifier, bytes, text);
}

}  // namespace bw
