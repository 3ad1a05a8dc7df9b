#pragma once
// What the rig controller actions check before anything is sent: the
// verified rig context that still counts as a fresh ownership observation
// for a rig, and whether a saved controller operation is still open in the
// profile's journal.

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/common/signed_exchange.h"
#include "app/common/signed_service_client.h"
#include "app/worker_state/account_state.h"
#include "core/controller/controller_request.h"
#include "core/controller/lease_operation.h"
#include "core/controller/saved_mutation.h"
#include "core/util/random.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;

enum class ControllerActionErrorKind : std::uint8_t {
  Profile,     // `profile` holds the profile operation's failure
  Exchange,    // `exchange` holds the signed exchange's failure
  NotPending,  // the saved operation is no longer open
  Invalid,     // a local record cannot be encoded or no longer matches, or the clock failed
  Expired,     // the lease ended before it could be installed
};

struct ControllerActionError {
  ControllerActionErrorKind kind = ControllerActionErrorKind::Invalid;
  StorageError profile{};
  SignedExchangeError exchange{};
};

template <class T>
using ControllerActionResult = Result<T, ControllerActionError>;
using ControllerActionStatus = Status<ControllerActionError>;

// The context when it exists, was issued (expires_at minus six hours) at
// most 120 s before `now` and not after it, the rig has not been stopped or
// changed since, and the context's table of fresh proofs names the rig.
const VerifiedRigContext* find_fresh_verified_context(const AccountState& account, std::string_view rig_id,
                                                      std::uint64_t now);

// Succeeds when one open operation encodes to exactly the bytes of `saved`.
ControllerActionStatus confirm_controller_operation_pending(ProfileHandle& handle, const SavedMutation& saved);

// Signs the acquire or renew request under the client's exchange lock
// (tried, never waited for; a broken lock closes the client for good) and
// journals it as an open intent at `store_generation`. Nothing is sent.
ControllerActionResult<SavedMutation> prepare_controller_lease_request(ProfileHandle& handle,
                                                                      SignedServiceClient& client,
                                                                      std::uint64_t store_generation,
                                                                      LeaseOperation operation,
                                                                      const LeaseInputs& payload,
                                                                      RandomSource& random);

// Asks the service for the outcome of a journaled operation without sending
// the operation again, and records the verified answer, which closes the
// pending row. True when the operation did not apply; with
// `must_have_applied` that answer is Invalid and nothing is recorded.
ControllerActionResult<bool> reconcile_controller_operation(ProfileHandle& handle, SignedServiceClient& client,
                                                            const SavedMutation& saved, bool must_have_applied,
                                                            RandomSource& random);

}  // namespace bw
