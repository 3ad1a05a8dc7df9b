#pragma once
// The rig controller actions the owner starts: acquire, renew and stop a
// controller lease, and the check of a saved operation whose outcome is
// unknown. Every lease change is journaled before it is sent and confirmed
// with a signed reconciliation afterwards; whatever cannot be confirmed
// stays pending for the owner to check, and nothing is ever resent. Each
// action ends with one sentence as the shared status's rig control message.

#include <atomic>
#include <cstdint>
#include <string>

#include "app/account/controller/controller_journal.h"
#include "app/common/clock_readings.h"
#include "app/common/command_control.h"
#include "app/worker_state/account_state.h"
#include "core/controller/lease_reply.h"
#include "core/controller/release_reply.h"
#include "core/controller/release_request.h"
#include "core/util/random.h"
#include "profile/open_profile/handle/profile_handle.h"

namespace bw {

enum class ControllerActionKind : std::uint8_t { Acquire = 0, Renew = 1, Stop = 2 };

// A lease is trusted locally for at most this long after it is installed.
inline constexpr std::uint64_t kLocalLeaseTrustSeconds = 300;

// What a stopped or cancelled action looks at: the command's stop flag and
// the caller's cancel flag.
struct ActionStop {
  const CommandControl& control;
  const std::atomic<bool>& cancel;
  bool raised() const;
};

// The verified lease a journaled acquire or renew got: the reply as read,
// after its check against the request.
ControllerActionResult<LeaseReply> send_saved_controller_request(ProfileHandle& handle, SignedServiceClient& client,
                                                                 const SavedMutation& saved, RandomSource& random);

// The same for a journaled release; `release` is the signed release that
// `saved` holds, whose lease the reply is checked against.
ControllerActionResult<ReleaseOutcome> send_saved_controller_request(ProfileHandle& handle,
                                                                     SignedServiceClient& client,
                                                                     const SavedMutation& saved,
                                                                     const PreparedRelease& release,
                                                                     RandomSource& random);

// Acquire, renew or stop the rig's lease. `expected_generation` is the
// controller generation the owner saw: the verified entry's for Acquire,
// the live lease's for Renew and Stop.
void handle_controller_action(AccountState& account, ProfileHandle& handle, ControllerActionKind action,
                              const std::string& rig_id, std::uint64_t expected_generation, const ActionStop& stop,
                              RandomSource& random);

// Reconciles one pending operation, named by rig and request ID, without
// resending it; it never installs a lease.
void check_pending_controller_operation(AccountState& account, ProfileHandle& handle, const std::string& rig_id,
                                        const std::string& request_id, const ActionStop& stop,
                                        RandomSource& random);

}  // namespace bw
