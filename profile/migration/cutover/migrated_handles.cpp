#include "profile/migration/cutover/migrated_handles.h"

#include <memory>
#include <utility>

#include "profile/open_profile/initialization/credential_layout.h"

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
  if (committed_cutover) {
    if (!migrated.profile.cutover || !migrated.profile.cutover->intent) {
      return storage_error(StorageErrorKind::InvalidRequest);
    }
    const CutoverSelection selection = migrated.profile.cutover->intent->selection;
    std::shared_ptr<NativeAdmission> admission = std::move(migrated.admission);
    auto handle = admit_cutover_handle(std::move(migrated.profile), protection, std::move(checks));
    // A re-run's cutover gave its backup's hold on the selected file up to
    // the recovery's credential layout: the same file, read through it.
    if (!handle || !admission || handle->recorded_credentials()) return handle;
    const UserProtection* keys = &protection;
    handle->set_recorded_credentials([admission, selection, keys]() -> StorageResult<CredentialDocument> {
      CredentialLayout& layout = admission->layout;
      BW_TRY_STATUS(check_profile_layout_bindings(layout));
      return read_cutover_selection(selection, layout.credentials_file,
                                    layout.plaintext ? CredentialProtection::Plaintext : CredentialProtection::Dpapi,
                                    *keys);
    });
    return handle;
  }
  if (!migrated.admission) return storage_error(StorageErrorKind::InvalidRequest);
  return admit_native_admission(std::move(migrated.profile.store), protection, std::move(migrated.admission),
                                std::move(checks));
}

}  // namespace bw
