#pragma once
// The store side of a cutover commit: the check that the source store is in
// the state the attempt's mode expects, and the one BEGIN IMMEDIATE
// transaction that makes the native profile row the mode calls for, pauses
// the earlier schema's automatic rig pricing and records the attempt in
// bw_native_cutovers. Nothing is visible in the store before its COMMIT.

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/protect/user_protection.h"
#include "profile/migration/cutover/cutover_intent.h"
#include "profile/open_profile/load/profile_load_checks.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/profile_error.h"

namespace bw {

// Generations stay below 2^53 - 1 before they advance.
inline constexpr std::uint64_t kMaxExpectedGeneration = (std::uint64_t{1} << 53) - 1;

// A store begun by native initialization is RecoveryRequired (unless the
// mode upgrades a schema-1 profile); then the schema check; adopt_legacy
// needs no native profile objects and readable earlier rig policies;
// recutover needs the verified profile at the expected generation (Conflict;
// Overflow at the bound) and at least one rig policy left to pause
// (Conflict); schema_v2 needs the native objects and the schema-1 profile
// loaded at the expected generation (Conflict; Overflow at the bound).
// SQLite failures are InUse or Database.
ProfileStatus check_cutover_source_store(SqliteConnection& db, const IdentityBinding& installation,
                                         const CutoverMode& mode);

struct CutoverCommitValues {
  const CutoverIntent* intent = nullptr;
  std::string_view intent_sha256;      // of cutover-intent.json
  std::string_view completion_sha256;  // of selector-complete.json
  std::span<const std::uint8_t> custody;  // the installation identity file, 1 to 16,384 bytes
  const UserProtection* protection = nullptr;
  ProfileLoadChecks checks = profile_load_checks();
};

// The transaction, rolled back on any failure: adopt_legacy creates the
// profile table, the native tables and the first row (generation 0) with the
// custody bytes, after proving they open to the intent's installation
// (Binding); recutover rewrites the verified row at the next generation;
// both pause the earlier rig policies at requested_at; then the cutover
// table (created when missing) gets the attempt's row, and the new profile
// must load verified before COMMIT. Gives the committed generation.
StorageResult<std::uint64_t> commit_cutover_transaction(SqliteConnection& db, const CutoverCommitValues& values);

}  // namespace bw
