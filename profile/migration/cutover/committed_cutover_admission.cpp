#include "profile/migration/cutover/committed_cutover_admission.h"

#include <utility>

#include "platform/files/bound_file.h"
#include "platform/files/file_binding.h"
#include "profile/store/files/payload_file_binding.h"

namespace bw {

StorageResult<CredentialDocument> read_cutover_selection(const CutoverSelection& recorded, BoundFile& file,
                                                         CredentialProtection kind,
                                                         const UserProtection& protection) {
  if (!same_file_binding(recorded.binding, file_binding_of(file)) || recorded.protection != kind) {
    return storage_error(StorageErrorKind::Changed);
  }
  BW_TRY_AS(storage_error, auto document, load_credential_file(protection, file, kind));
  return document;
}

namespace {

// The credentials file the cutover's intent selected, through the backup's
// hold on it.
StorageResult<CredentialDocument> read_backup_selection(CommittedCutover& cutover, const UserProtection& protection) {
  if (!cutover.backup || !cutover.intent) return storage_error(StorageErrorKind::InvalidRequest);
  CutoverPayload* selected = find_payload(*cutover.backup, PayloadRole::SelectedCredentials);
  if (selected == nullptr || !selected->file) {
    return payload_error(PayloadErrorKind::Missing, PayloadRole::SelectedCredentials);
  }
  return read_cutover_selection(cutover.intent->selection, *selected->file, selected->protection, protection);
}

}  // namespace

StorageResult<ProfileHandle> admit_committed_cutover(CustomerDatabase store, ProfileAdmission admission,
                                                     std::shared_ptr<CommittedCutover> cutover,
                                                     ProfileLoadChecks checks) {
  if (!cutover) return storage_error(StorageErrorKind::InvalidRequest);
  const UserProtection* protection = admission.protection;
  // Only a cutover that still holds its backup can read the selection here;
  // one whose hold went to a credential layout is given that layout's reader
  // by whoever holds it.
  const bool reads_backup = cutover->backup && cutover->intent && protection != nullptr;
  auto check = [cutover](CustomerDatabase& db) { return verify_committed_cutover(db, *cutover); };
  auto clear = [cutover] { cutover->usable = false; };
  auto handle = ProfileHandle::admit_checked_store(AdmissionKind::CommittedCutover, std::move(store),
                                                   std::move(admission), std::move(check), std::move(clear),
                                                   std::move(checks));
  if (!handle || !reads_backup) return handle;
  handle->set_recorded_credentials([cutover, protection] { return read_backup_selection(*cutover, *protection); });
  return handle;
}

}  // namespace bw
