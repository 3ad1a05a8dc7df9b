#pragma once
// A credential document from a key and a secret typed as text, for the tests
// that need a valid (or a refused) pair.

#include <string_view>
#include <utility>

#include "platform/credentials/credential_document.h"
#include "platform/credentials/credential_text.h"

namespace bw {

// Each text normalized; the first failure decides (InvalidCredential), and a
// key already copied is wiped.
inline PlatformResult<CredentialDocument> normalize_credential_pair(std::string_view api_key,
                                                                    std::string_view api_secret) {
  auto key = normalize_credential_text(api_key);
  if (!key) return Err{key.error()};
  auto secret = normalize_credential_text(api_secret);
  if (!secret) return Err{secret.error()};  // the key copy is wiped as it goes
  return CredentialDocument{std::move(key).value(), std::move(secret).value()};
}

}  // namespace bw
