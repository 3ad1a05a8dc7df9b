#pragma once
// The two verified loads of verify_profile_for_backup, bound to the
// installation the profile must belong to, for the tests of a version 1
// store. `checks` must outlive the loads.

#include "profile/automation/checks/native_integrity.h"
#include "profile/migration/upgrade/profile_v1_load.h"
#include "profile/open_profile/load/verified_profile_load.h"

namespace bw::upgrade_test {

inline ProfileLoadsForBackup profile_loads_for_backup(const IdentityBinding& expected, ProfileSnapshotContext context,
                                                      const ProfileLoadChecks& checks) {
  ProfileLoadsForBackup loads;
  loads.load_version_2 = [expected, context, &checks](SqliteConnection& connection) -> ProfileStatus {
    auto state = load_verified_profile(connection, expected, context, checks);
    if (!state) return Err{state.error()};
    return Ok<ProfileError>();
  };
  loads.load_version_1 = [expected, context, &checks](SqliteConnection& connection) -> ProfileStatus {
    auto state = load_profile_state_v1(connection, expected, context, checks);
    if (!state) return Err{state.error()};
    return Ok<ProfileError>();
  };
  return loads;
}

}  // namespace bw::upgrade_test
