#pragma once
// The copy import's snapshot on the real operations: the earlier profile's
// working set copied into the snapshot folder, the permitted backup of that
// working copy written beside it, and the backup's copies published into
// the app-local profile by the journaled publication, so that a rerun takes
// over what an interrupted one left.

#include "app/storage/copy_import_run.h"
#include "core/util/clock.h"
#include "platform/protect/user_protection.h"
#include "profile/open_profile/handle/profile_handle.h"

namespace bw {

// The snapshot step of run_copy_import; `protection` (and `clock`, when
// given) must outlive the steps and every snapshot they make.
std::function<MigrationResult<ImportSnapshot>(const BackupParameters&, const CommandControl&)>
make_import_snapshot_step(const UserProtection& protection, const Clock* clock = nullptr);

// The snapshot and migration steps together.
CopyImportSteps<ProfileHandle> profile_copy_import_steps(const UserProtection& protection,
                                                         const Clock* clock = nullptr);

}  // namespace bw
