/*
 * Opens the custody blob, derives a binding from the key inside and compares both of its texts
 * with the expected ones.
 */
#include "profile/signed_records/installation_binding_check.h"

#include "platform/identity/installation_identity.h"

namespace bw {

ProfileStatus verify_installation_binding(const UserProtection& protection,
                                          std::span<const std::uint8_t> custody_blob,
                                          const IdentityBinding& expected) {
  auto identity = load_identity_document(protection, custody_blob);
  // The loader's own error is dropped, so callers see the same kind as for a differing key.
  if (!identity) return profile_error(ProfileErrorKind::Binding);
  if (derive_identity_binding(identity->signing_key.public_key()) != expected) {
    return profile_error(ProfileErrorKind::Binding);
  }
  return Ok<ProfileError>();
}

}  // namespace bw
