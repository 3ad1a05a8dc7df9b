#include "profile/migration/cutover/committed_cutover_admission.h"

#include <utility>

namespace bw {

StorageResult<ProfileHandle> admit_committed_cutover(CustomerDatabase store, ProfileAdmission admission,
                                                     std::shared_ptr<CommittedCutover> cutover,
                                                     ProfileLoadChecks checks) {
  if (!cutover) return storage_error(StorageErrorKind::InvalidRequest);
  auto check = [cutover](CustomerDatabase& db) { return verify_committed_cutover(db, *cutover); };
  auto clear = [cutover] { cutover->usable = false; };
  return ProfileHandle::admit_checked_store(AdmissionKind::CommittedCutover, std::move(store), std::move(admission),
                                            std::move(check), std::move(clear), std::move(checks));
}

}  // namespace bw
