#include "profile/migration/cutover/migrated_handles.h"

#include <memory>
#include <utility>

namespace bw {

StorageResult<ProfileHandle> admit_cutover_handle(CommittedProfile committed, const UserProtection& protection,
                                                  ProfileLoadChecks checks) {
  if (!committed.cutover || !committed.cutover->intent) return storage_error(StorageErrorKind::InvalidRequest);
  // A copy of the intent's installation: the handle's identity never
  // changes with the cutover it rechecks.
  ProfileAdmission identity{committed.cutover->intent->installation, &protection, {}};
  // Moved, so the handle holds the only reference: the cutover and its open
  // files go with it.
  return admit_committed_cutover(std::move(committed.store), std::move(identity), std::move(committed.cutover),
                                 std::move(checks));
}

StorageResult<ProfileHandle> admit_migrated_handle(bool committed_cutover, RecoveredCutover migrated,
                                                   const UserProtection& protection, ProfileLoadChecks checks) {
  if (committed_cutover) return admit_cutover_handle(std::move(migrated.profile), protection, std::move(checks));
  if (!migrated.admission) return storage_error(StorageErrorKind::InvalidRequest);
  return admit_native_admission(std::move(migrated.profile.store), protection, std::move(migrated.admission),
                                std::move(checks));
}

}  // namespace bw
