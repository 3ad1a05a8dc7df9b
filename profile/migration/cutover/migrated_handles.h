#pragma once
// The profile handles a migration hands out: the handle of a cutover this
// process committed, which takes the cutover over and keeps its files open
// for as long as it lives, and the handle of a migrated profile as the
// cutover recovery gave it back. Each is read once before it is handed out.

#include "profile/migration/cutover/committed_cutover_admission.h"
#include "profile/migration/cutover/cutover_commit.h"
#include "profile/migration/cutover/cutover_recovery.h"
#include "profile/migration/cutover/native_admission.h"

namespace bw {

// A committed cutover handle on the installation its intent names
// (InvalidRequest without a cutover or its intent); a cutover that no longer
// matches its row fails here with Changed and no handle is made.
StorageResult<ProfileHandle> admit_cutover_handle(CommittedProfile committed, const UserProtection& protection,
                                                  ProfileLoadChecks checks = profile_load_checks());

// With `committed_cutover` set, the committed cutover handle of the migrated
// profile; clear, its native admission handle. InvalidRequest when the
// profile lacks the record that kind needs.
StorageResult<ProfileHandle> admit_migrated_handle(bool committed_cutover, RecoveredCutover migrated,
                                                   const UserProtection& protection,
                                                   ProfileLoadChecks checks = profile_load_checks());

}  // namespace bw
