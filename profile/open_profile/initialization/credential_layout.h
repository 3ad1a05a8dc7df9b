#pragma once
// The credential and identity files a profile was admitted with, held by
// identity so that every later operation can prove they are still the same
// files before it trusts them; and the digest check of a marker file.

#include <optional>
#include <string>
#include <string_view>

#include "core/util/sha.h"
#include "platform/credentials/credential_document.h"
#include "platform/files/bound_directory.h"
#include "platform/files/bound_file.h"
#include "platform/protect/user_protection.h"
#include "profile/signed_records/identity_binding.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

inline constexpr std::string_view kIdentityFileName = "brackenway-identity.dpapi";

struct CredentialLayout {
  BoundFile identity_file;
  BoundFile credentials_file;
  BoundDirectory credentials_folder;
  IdentityBinding identity;
  std::optional<BoundFile> selector_file;
  bool plaintext = false;
};

// The selector (or the default protected credentials.dpapi in the folder),
// the credentials file and its folder, and the identity file, each held for
// exclusive reading; identity and credentials read once to prove they can
// be. Failures are Platform with the failing kind.
StorageResult<CredentialLayout> bind_credential_layout(std::string_view profile_folder,
                                                       const UserProtection& protection);

// The identity file, the credentials folder, the credentials file and the
// selector, in this order; Platform with the first failing kind.
StorageStatus check_profile_layout_bindings(CredentialLayout& layout);

// The same rechecks, then the credentials read through the held file.
StorageResult<CredentialDocument> read_layout_credentials(CredentialLayout& layout, const UserProtection& protection);

struct BoundMarker {
  BoundFile file;
  std::string sha256;  // recorded digest of its content
};

// Recheck (Platform), the whole file at most 65536 bytes, the digest equal
// byte for byte (else Changed).
StorageStatus verify_bound_file_digest(BoundMarker& marker);

}  // namespace bw
