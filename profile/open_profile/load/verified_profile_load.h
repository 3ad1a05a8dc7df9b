#pragma once
// The verified load of the profile and the write of its one row. The load
// checks, in a fixed order, the schema, row 1 of bw_native_profile and its
// bounds, the document and its installation identity, then every table
// family beside the row; the first failure is returned and nothing is
// repaired. Both run on the caller's connection, inside its transaction.

#include <array>
#include <cstdint>
#include <span>

#include "platform/identity/installation_identity.h"
#include "profile/open_profile/load/profile_admission.h"
#include "profile/open_profile/load/profile_load_checks.h"
#include "profile/open_profile/load/profile_snapshot.h"
#include "profile/profile_error.h"

namespace bw {

struct ProfileState;

// Unsupported: a schema that is not ours (the schema check runs first, and
// refuses a schema version neither current nor an upgrade source, and
// version 1 beside the automation tables). Then the profile row's own kinds
// (load_profile_row): Corrupt for the row count, bounds and an unreadable
// document, CutoverRequired for a version with an upgrade step, Database (InUse for busy or locked) for a
// column of another storage class, Binding for another installation. The
// document validation and the table checks pass their own kinds on.
ProfileResult<ProfileState> load_verified_profile(SqliteConnection& connection, const IdentityBinding& expected,
                                                  const ProfileSnapshotContext& context = {},
                                                  const ProfileLoadChecks& checks = profile_load_checks());
// The schema and the profile row alone, with the row's kinds as above: the
// state without any of the families beside the row.
ProfileResult<ProfileState> load_verified_profile_row(SqliteConnection& connection, const IdentityBinding& expected,
                                                      const ProfileSnapshotContext& context = {});
// The same without the price executions.
ProfileResult<ProfileState> load_verified_profile_snapshot(SqliteConnection& connection,
                                                           const IdentityBinding& expected,
                                                           const ProfileSnapshotContext& context = {},
                                                           const ProfileLoadChecks& checks = profile_load_checks());

// The table families a stored version keeps beside its row; version 1 has
// neither the economics journal nor the automation tables.
struct StoredFamilies {
  bool economics_journal = true;
  bool native_tables = true;
};
// The row's installation verifier, then every family beside the row, in
// the verified load's order: controller operations, the pending provider
// context, the economics journal, the pricing exchanges, rental
// extensions, the price journal replay and the automation tables. What
// they read goes into `state`; the first failure is returned.
ProfileStatus load_families_beside_row(SqliteConnection& connection, ProfileState& state,
                                       const ProfileLoadChecks& checks, StoredFamilies families);

// Writes the snapshot's document and generation and `custody_blob` where the
// row still holds `expected_generation` and schema version 2. Corrupt before
// anything is written for a custody blob outside 1 to 16,384 bytes or a
// document that does not serialise as UTF-8 (the writer's own kinds pass
// on); Conflict when no row or more than one changed.
ProfileStatus update_profile_row(SqliteConnection& connection, const ProfileSnapshot& snapshot,
                                 std::span<const std::uint8_t> custody_blob, std::uint64_t expected_generation);

// Same generation, same custody blob and the same serialised document bytes.
ProfileResult<bool> profile_snapshots_equal(const ProfileState& a, const ProfileState& b);

// SHA-256 over a tagged, length-prefixed encoding of the session's fields.
std::array<std::uint8_t, 32> retained_account_session_digest(const RetainedAccountSession& session);

}  // namespace bw
