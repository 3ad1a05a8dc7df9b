#pragma once
// A profile folder as an earlier version of the application kept it, before
// the native store: customer.sqlite3 of the earlier schema and no native
// tables, the protected installation identity and MRR credentials, and an
// empty local miners list. Laid out in the one earlier data location, the
// application offers to copy and upgrade it; the worker tests import it, and
// `make demo-upgrade` starts on it (bw_earlier_profile_seeder).

#include <string>

#include "platform/credentials/credential_document.h"
#include "platform/identity/installation_identity.h"
#include "platform/protect/user_protection.h"

namespace bw::testing {

// Makes `folder` (one level, 0700; it must not exist yet) and its files,
// each 0600, the identity and credentials protected with `protection`.
// Empty when made, else what failed; nothing is removed on a failure.
std::string lay_out_earlier_profile(const std::string& folder, const UserProtection& protection,
                                    const IdentitySigningKey& key, const CredentialDocument& credentials);

}  // namespace bw::testing
