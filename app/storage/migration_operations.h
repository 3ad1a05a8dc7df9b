#pragma once
// The migration driver's steps on the real operations: the permitted
// backup of the profile into the recovery folder, the cutover of that
// backup (prepared, committed and admitted as a committed cutover), and the
// reconciliation of an interrupted cutover from its attempt's folder.

#include <array>
#include <cstdint>

#include "app/storage/migration_driver.h"
#include "core/util/clock.h"
#include "platform/protect/user_protection.h"
#include "profile/backup/backup_manifest.h"
#include "profile/backup/permitted_backup.h"
#include "profile/open_profile/handle/profile_handle.h"

namespace bw {

// The backup's bounds from the driver's budget, member for member.
ManifestBounds manifest_bounds_of(const std::array<std::uint64_t, 10>& budget);

// The permitted backup request of the driver's parameters.
PermittedBackupRequest permitted_backup_request_of(const BackupParameters& parameters);

// `protection` (and `clock`, when given) must outlive the steps.
MigrationSteps<ProfileHandle> profile_migration_steps(const UserProtection& protection,
                                                      const Clock* clock = nullptr);

}  // namespace bw
