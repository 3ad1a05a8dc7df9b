#pragma once
// The two folder checks that guard every step creating a file of a new
// profile: only the entries of an initialization in progress may be there,
// and none of the credential files.

#include <string_view>

#include "profile/store/errors/storage_error.h"

namespace bw {

// Every entry must be customer.sqlite3, the identity file, the intent or one
// of the two step markers (any kind of entry); with `journal_allowed` also
// customer.sqlite3-journal as a regular file. Anything else, the completion
// marker included, is RecoveryRequired; an unreadable listing is Io.
StorageStatus check_initialization_folder_entries(std::string_view folder, bool journal_allowed);

// credential-location.json, credentials.dpapi, credentials.json probed in
// this order: a present one is RecoveryRequired, a failed probe Io.
StorageStatus require_no_credential_files(std::string_view folder);

}  // namespace bw
