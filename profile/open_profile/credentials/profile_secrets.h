#pragma once
// The owner's secrets as the operations on an open profile reach them: the
// selected MRR credentials and the installation identity. Both are read
// only after the handle has been admitted, are never written here, and live
// only in wiping storage.

#include <optional>
#include <string>

#include "client/mrr/listing_write_signer.h"
#include "platform/credentials/credential_document.h"
#include "platform/identity/installation_identity.h"
#include "profile/open_profile/credentials/credential_reader.h"
#include "profile/open_profile/handle/profile_handle.h"

namespace bw {

struct ProfileState;

// A reader of the bound credential file the selection names: the protected
// file, or a plaintext file only after the platform's ownership and
// permission check accepted it. Its failure is Platform with the platform
// kind. `protection` and `file` must outlive the reader.
CredentialReader bound_credential_reader(const UserProtection& protection, BoundFile& file,
                                         CredentialProtection kind);

// The reader of the credentials a migrated profile's admission recorded
// (ProfileHandle::recorded_credentials): the handle's own admission check,
// then that file; none when the admission recorded none. `handle` must
// outlive the reader.
std::optional<CredentialReader> recorded_credential_reader(ProfileHandle& handle);

// The selected credentials after the caller's admission. Every failure but
// CredentialsNotConfigured revokes the handle.
StorageResult<CredentialDocument> read_selected_credentials(ProfileHandle& handle, const CredentialReader& reader);

// read_profile_snapshot, then the selected credentials.
StorageResult<CredentialDocument> load_mrr_credentials(ProfileHandle& handle, const CredentialReader& reader);

// read_profile_snapshot, then the identity document of the profile row's
// custody blob opened with the admitted user protection; its failure is
// Platform with the platform kind.
StorageResult<InstallationIdentity> read_installation_identity(ProfileHandle& handle);
// The same for a profile state the caller has just read from `handle`.
StorageResult<InstallationIdentity> installation_identity_of(ProfileHandle& handle, const ProfileState& state);

// The lowercase hex SHA-256 of the API key: the key hash that executions
// and the nonce store record.
std::string api_key_hash(const CredentialDocument& credentials);

// The credentials in the form the nonce store and the listing write take.
MrrCredentials mrr_credentials_of(const CredentialDocument& credentials);

}  // namespace bw
