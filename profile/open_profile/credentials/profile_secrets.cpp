#include "profile/open_profile/credentials/profile_secrets.h"

#include "profile/nonce_store/nonce_identity.h"
#include "profile/open_profile/load/profile_state.h"

namespace bw {

CredentialReader bound_credential_reader(const UserProtection& protection, BoundFile& file,
                                         CredentialProtection kind) {
  return [&protection, &file, kind]() -> StorageResult<CredentialDocument> {
    BW_TRY_AS(storage_error, auto loaded, load_credential_file(protection, file, kind));
    return loaded;
  };
}

std::optional<CredentialReader> recorded_credential_reader(ProfileHandle& handle) {
  if (!handle.recorded_credentials()) return std::nullopt;
  return CredentialReader([&handle]() -> StorageResult<CredentialDocument> {
    BW_TRY_STATUS(handle.check_admission());
    return handle.recorded_credentials()();
  });
}

StorageResult<CredentialDocument> read_selected_credentials(ProfileHandle& handle, const CredentialReader& reader) {
  if (!handle.usable()) return storage_error(ProfileError{ProfileErrorKind::Revoked});
  if (!reader) {
    return storage_error(ProfileError{ProfileErrorKind::CredentialsNotConfigured});
  }
  auto read = reader();
  if (!read) {
    const StorageError& e = read.error();
    const bool not_configured =
        e.kind == StorageErrorKind::Profile && e.profile.kind == ProfileErrorKind::CredentialsNotConfigured;
    if (!not_configured) handle.revoke();
  }
  return read;
}

StorageResult<CredentialDocument> load_mrr_credentials(ProfileHandle& handle, const CredentialReader& reader) {
  BW_TRY_STATUS(handle.read_profile_snapshot());
  return read_selected_credentials(handle, reader);
}

StorageResult<InstallationIdentity> read_installation_identity(ProfileHandle& handle) {
  BW_TRY(auto state, handle.read_profile_snapshot());
  return installation_identity_of(handle, state);
}

StorageResult<InstallationIdentity> installation_identity_of(ProfileHandle& handle, const ProfileState& state) {
  const UserProtection* protection = handle.admission().protection;
  if (protection == nullptr) return storage_error(PlatformError::InvalidInput);
  BW_TRY_AS(storage_error, auto identity, load_identity_document(*protection, state.custody_blob));
  return identity;
}

std::string api_key_hash(const CredentialDocument& credentials) {
  return credential_key_hash(credentials.api_key.view());
}

MrrCredentials mrr_credentials_of(const CredentialDocument& credentials) {
  return MrrCredentials{credentials.api_key, credentials.api_secret};
}

}  // namespace bw
