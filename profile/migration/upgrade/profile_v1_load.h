#pragma once
// A customer store whose profile row is still at schema version 1: its
// verified load, in the version 2 shape a backup, a cutover step or a
// cutover recovery inspects.

#include <cstdint>
#include <vector>

#include "profile/documents/profile_document.h"
#include "profile/open_profile/load/profile_admission.h"
#include "profile/open_profile/load/profile_load_checks.h"

namespace bw {

struct ProfileState;

// The version 2 state of a version 1 document: the members taken over,
// schema_version 2, no economics head, the presentation defaults; the
// row's generation and custody blob.
ProfileState snapshot_from_document_v1(std::uint64_t generation, const DocumentV1& document,
                                       std::vector<std::uint8_t> custody_blob,
                                       const ProfileSnapshotContext& context = {});

// The schema check (a version 1 row beside the automation tables is
// refused), the one version 1 row and its bounds, its document validated
// and bound to `expected`, then the records beside the row in the verified
// load's order: controller operations, the pending provider context, the
// pricing exchanges, rental extensions and the price journal replay. A
// version 1 store has no economics journal and no automation tables.
ProfileResult<ProfileState> load_profile_state_v1(SqliteConnection& connection, const IdentityBinding& expected,
                                                  const ProfileSnapshotContext& context = {},
                                                  const ProfileLoadChecks& checks = profile_load_checks());

}  // namespace bw
