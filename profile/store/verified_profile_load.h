#pragma once
// The verified load of the profile and the write of its one row. The load
// checks, in a fixed order, the schema, row 1 of bw_native_profile and its
// bounds, the document and its installation identity, then every table
// family beside the row; the first failure is returned and nothing is
// repaired. Both run on the caller's connection, inside its transaction.

#include <array>
#include <cstdint>

#include "platform/identity/installation_identity.h"
#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"
#include "profile/store/profile_load_checks.h"
#include "profile/store/profile_snapshot.h"

namespace bw {

// Corrupt: not exactly one row, a schema version other than 1 or 2, a
// generation of 2^53 or more, a document outside 1 to 49,152 bytes, a custody
// blob outside 1 to 16,384 bytes, a document that does not read.
// CutoverRequired: schema version 1. Database (InUse for busy or locked): a
// column of the wrong storage class, a negative value, a failed query.
// Binding: the document names another installation than `expected`. The
// document validation and the table checks pass their own kinds on.
ProfileResult<ProfileState> load_verified_profile(SqliteConnection& connection, const IdentityBinding& expected,
                                                  const ProfileLoadChecks& checks = profile_load_checks());
ProfileResult<ProfileSnapshot> load_verified_profile_snapshot(
    SqliteConnection& connection, const IdentityBinding& expected,
    const ProfileLoadChecks& checks = profile_load_checks());

// Writes the snapshot's document, custody blob and generation where the row
// still holds `expected_generation` and schema version 2. Corrupt before
// anything is written for a custody blob outside 1 to 16,384 bytes or a
// document that does not serialise as UTF-8 (the writer's own kinds pass
// on); Conflict when no row or more than one changed.
ProfileStatus update_profile_row(SqliteConnection& connection, const ProfileSnapshot& snapshot,
                                 std::uint64_t expected_generation);

// Same generation, same custody blob and the same serialised document bytes.
ProfileResult<bool> profile_snapshots_equal(const ProfileSnapshot& a, const ProfileSnapshot& b);

// SHA-256 over a tagged, length-prefixed encoding of the session's fields.
std::array<std::uint8_t, 32> retained_account_session_digest(const RetainedAccountSession& session);

}  // namespace bw
