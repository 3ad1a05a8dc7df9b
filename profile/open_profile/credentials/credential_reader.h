#pragma once
// How an operation on an open profile is handed the owner's MRR credentials.

#include <functional>

#include "platform/credentials/credential_document.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

// Reads the credentials that the profile's credential selection binds, by
// the handle's admission kind (the opener supplies it with the handle): the
// protected credential file, or a plaintext file the owner chose that
// passes the platform's ownership and permission check. Profile
// CredentialsNotConfigured when there is no selection.
using CredentialReader = std::function<StorageResult<CredentialDocument>()>;

}  // namespace bw
