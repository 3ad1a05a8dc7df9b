#pragma once
// The profile handle of a profile opened through a committed cutover: its
// admission is the cutover's re-check, run on the handle's own connection on
// both sides of every read and write. The cutover is shared with the caller,
// which keeps its files open for as long as the handle lives.

#include <memory>

#include "platform/credentials/credential_document.h"
#include "platform/files/bound_file.h"
#include "profile/migration/cutover/committed_cutover.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/profile_load_checks.h"

namespace bw {

// While the cutover still holds its backup, the handle reads the selected
// credentials through the backup's hold on the file the intent selected
// (ProfileHandle::recorded_credentials).
StorageResult<ProfileHandle> admit_committed_cutover(CustomerDatabase store, ProfileAdmission admission,
                                                     std::shared_ptr<CommittedCutover> cutover,
                                                     ProfileLoadChecks checks = profile_load_checks());

// The credentials in `file`, held open as the cutover's selection: Changed
// when it is not the file or protection `recorded` names.
StorageResult<CredentialDocument> read_cutover_selection(const CutoverSelection& recorded, BoundFile& file,
                                                         CredentialProtection kind,
                                                         const UserProtection& protection);

}  // namespace bw
