#pragma once
// The controller-lease operations of the worker: a lease change is saved
// before it is sent and its checked receipt afterwards, and the operations
// still open are listed, so that one interrupted by a crash is reconciled
// rather than sent again.

#include <cstdint>
#include <vector>

#include "core/controller/reconciliation_reply.h"
#include "core/controller/saved_mutation.h"
#include "profile/controller/controller_tables.h"
#include "profile/open_profile/handle/profile_handle.h"

namespace bw {

struct ProfileState;

// Pending while the rig has an open operation (or 1,000 are open), Conflict
// for a request id already saved; both leave the handle usable.
StorageResult<ProfileState> record_controller_intent(ProfileHandle& handle, std::uint64_t expected_generation,
                                                     const SavedMutation& intent);

// The receipt is checked under the issuer the verified profile names for
// the service, issued at most 5 s after `now` and not expired at `now`.
StorageResult<ProfileState> record_controller_result(ProfileHandle& handle, std::uint64_t expected_generation,
                                                     const SavedMutation& intent,
                                                     const ReconciliationReply& receipt, std::uint64_t now);

// The open operations ordered by rig id; any failure revokes the handle.
StorageResult<std::vector<PendingControllerOperation>> load_pending_controller_operations(ProfileHandle& handle);

}  // namespace bw
