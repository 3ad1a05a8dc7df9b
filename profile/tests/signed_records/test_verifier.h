#pragma once
// Verifiers of the test installation (RFC 8032 test 2) and of another
// installation (test 1), built the only way a verifier is built.

#include "profile/signed_records/installation_verifier.h"
#include "testing/test_keys.h"

namespace bw::testing {

inline const InstallationVerifier& installation_verifier() {
  static const InstallationVerifier verifier =
      load_installation_verifier(derive_identity_binding(installation_key().public_key())).value();
  return verifier;
}

inline const InstallationVerifier& other_installation_verifier() {
  static const InstallationVerifier verifier =
      load_installation_verifier(derive_identity_binding(service_key().public_key())).value();
  return verifier;
}

}  // namespace bw::testing
