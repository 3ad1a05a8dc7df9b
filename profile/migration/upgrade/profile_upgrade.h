#pragma once
// The in-place upgrade of a version 1 profile row to version 2, run by the
// schema cutover inside its own BEGIN IMMEDIATE transaction. Only the
// profile row is rewritten (its custody blob untouched); the automation
// tables are created beside it and the earlier schema's rig policies are
// re-stamped with the commit time. The caller commits or rolls back.

#include <array>
#include <cstdint>
#include <string_view>

#include "profile/documents/profile_document.h"
#include "profile/migration/upgrade/profile_v1_load.h"
#include "profile/open_profile/load/profile_admission.h"
#include "profile/store/schema/profile_schema_version.h"
#include "profile/store/schema/profile_upgrade_steps.h"

namespace bw {

struct ProfileState;

static_assert(kProfileUpgradeSteps.back().to == kProfileSchemaVersion,
              "the last profile upgrade step must reach the current version: a new version adds its step "
              "(profile/store/schema/profile_upgrade_steps.h) and its upgrade beside upgrade_profile_to_v2 "
              "(profile/migration/upgrade/profile_upgrade.h and "
              ".cpp), run by the cutover (profile/migration/cutover/cutover_transaction.cpp); docs/DEVELOPING.md "
              "lists the rest");
static_assert(kProfileUpgradeToV2.to == kProfileDocumentVersion,
              "the upgrade to version 2 writes Document, which must be the version 2 shape: once Document is a "
              "later one, make it write the version 2 shape kept for it (profile/documents/profile_document.h)");

inline constexpr std::string_view kProfileUpgradeSql =
    "UPDATE bw_native_profile SET schema_version=?4,generation=?1,document=?2\n"
    "         WHERE id=1 AND schema_version=?5 AND generation=?3";

// Corrupt for a commit time below 1; the version 1 load's kinds; Conflict
// for another expected generation or a row changed meanwhile; Overflow at
// 2^53 - 1 or more; Binding when the re-read profile is not what was
// written. Success is the verified version 2 state as re-read.
ProfileResult<ProfileState> upgrade_profile_to_v2(SqliteConnection& connection, const IdentityBinding& expected,
                                                  std::uint64_t expected_generation, std::int64_t committed_at,
                                                  const ProfileSnapshotContext& context = {},
                                                  const ProfileLoadChecks& checks = profile_load_checks());

}  // namespace bw
