#pragma once
// The database step's second half: an empty customer.sqlite3 receives its
// whole schema and first rows in one transaction, and the initialization
// row that every later opening compares with the intent.

#include <string_view>

#include "platform/protect/user_protection.h"
#include "profile/open_profile/initialization/initialization_records.h"
#include "profile/store/database/customer_database.h"

namespace bw {

// Only for a store with no schema object: the folder checks (journal
// allowed), the protected identity, the lock confirmation, then BEGIN
// IMMEDIATE; the base schema, bw_native_profile, the native tables,
// bw_native_initialization; the profile row at generation 0 with the new
// document and the identity bytes as custody blob; the initialization row
// not_configured; COMMIT. A store holding any object is RecoveryRequired.
// Engine failures are InUse or Database; the transaction is rolled back and
// the store distrusted by the store's rule.
StorageStatus create_native_store(CustomerDatabase& store, const UserProtection& protection,
                                  const InitializationIntent& intent, std::string_view intent_sha256);

// Whether credential_state is "selected". Every failure, the engine's
// included, is RecoveryRequired: the schema (profile table required), one
// row exactly, its types and lengths, schema_version 1 and the intent's
// attempt, digest and installation id.
StorageResult<bool> read_initialization_row(CustomerDatabase& store, const InitializationIntent& intent,
                                            std::string_view intent_sha256);

// The store's count of schema objects; a missing answer row is Database.
ProfileResult<std::uint64_t> schema_object_count(SqliteConnection& db);

}  // namespace bw
