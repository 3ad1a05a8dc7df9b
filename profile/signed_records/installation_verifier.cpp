#include "profile/signed_records/installation_verifier.h"

#include <algorithm>

#include "core/util/base64.h"
#include "profile/signed_records/edwards_point.h"

namespace bw {

ProfileResult<InstallationVerifier> load_installation_verifier(const IdentityBinding& identity) {
  auto bytes = base64_decode(identity.public_key_b64);
  if (!bytes || bytes->size() != 32) return profile_error(ProfileErrorKind::Binding);
  Ed25519PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  if (!decodes_as_edwards_point(key)) return profile_error(ProfileErrorKind::Binding);
  if (derive_identity_binding(key) != identity) return profile_error(ProfileErrorKind::Binding);
  return InstallationVerifier(key);
}

ProfileStatus check_installation_verifier(const IdentityBinding& identity) {
  auto verifier = load_installation_verifier(identity);
  if (!verifier) return Err{verifier.error()};
  return Ok<ProfileError>();
}

}  // namespace bw
