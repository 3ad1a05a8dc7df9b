#pragma once
// The in-place upgrade of a version 1 profile row to version 2, run by the
// schema cutover inside its own BEGIN IMMEDIATE transaction. Only the
// profile row is rewritten (its custody blob untouched); the automation
// tables are created beside it and the earlier schema's rig policies are
// re-stamped with the commit time. The caller commits or rolls back.

#include <cstdint>
#include <string_view>

#include "profile/migration/upgrade/profile_v1_load.h"
#include "profile/open_profile/load/profile_admission.h"

namespace bw {

struct ProfileState;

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
