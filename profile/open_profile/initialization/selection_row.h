#pragma once
// The store side of a credential selection: the one row that commits it,
// the checks run against the store before a first selection is published
// and after it commits, and the first selection's transaction.

#include <optional>
#include <string_view>

#include "platform/protect/user_protection.h"
#include "profile/open_profile/initialization/initialization_records.h"
#include "profile/open_profile/initialization/selection_records.h"
#include "profile/open_profile/load/profile_snapshot.h"
#include "profile/store/database/customer_database.h"

namespace bw {

// None while the table does not exist. Not exactly one row, or a row of
// another version, form or generation range: RecoveryRequired; a row of
// other column types: Database; engine failures InUse or Database.
StorageResult<std::optional<SelectionMarker>> read_credential_selection_row(CustomerDatabase& store);

// Before a first selection is published or rolled forward: the row still
// "not_configured", no selection table, the verified profile of this
// installation at `expected_generation` (else Conflict), and room for one
// more generation (above 2^53 - 2: Overflow).
StorageResult<ProfileSnapshot> readmit_before_credential_selection(CustomerDatabase& store,
                                                                   const UserProtection& protection,
                                                                   const InitializationIntent& initialization,
                                                                   std::string_view initialization_sha256,
                                                                   std::uint64_t expected_generation);

// The committed row names this intent (attempt, file digest, its expected
// generation plus one) and the store has reached that generation with the
// intent's installation.
StorageStatus verify_credential_selection_row(CustomerDatabase& store, const UserProtection& protection,
                                              const SelectionIntent& intent, std::string_view intent_sha256);

// One BEGIN IMMEDIATE transaction: the verified profile at the intent's
// generation, the initialization row moved to "selected" (no row: Binding),
// the selection table and its row, the generation advanced by one (no row:
// Conflict). Failures roll back and distrust the store by its rule.
StorageStatus record_first_credential_selection(CustomerDatabase& store, const UserProtection& protection,
                                                const SelectionIntent& intent, std::string_view intent_sha256,
                                                std::string_view initialization_sha256);

}  // namespace bw
