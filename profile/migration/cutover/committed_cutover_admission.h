#pragma once
// The profile handle of a profile opened through a committed cutover: its
// admission is the cutover's re-check, run on the handle's own connection on
// both sides of every read and write. The cutover is shared with the caller,
// which keeps its files open for as long as the handle lives.

#include <memory>

#include "profile/migration/cutover/committed_cutover.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/profile_state.h"

namespace bw {

StorageResult<ProfileHandle> admit_committed_cutover(CustomerDatabase store, ProfileAdmission admission,
                                                     std::shared_ptr<CommittedCutover> cutover,
                                                     ProfileLoadChecks checks = profile_load_checks());

}  // namespace bw
