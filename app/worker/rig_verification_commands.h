#pragma once
// The owner's rig verification and observation commands on the open
// profile: Verify runs the signed challenge and prove exchanges of the
// account session with the delegated reads reserved in the profile's own
// nonce store; Confirm shows the outcome of the last verification again;
// Cancel ends the current one; Refresh and Reconcile run the listing
// snapshot scan for the selected rigs or for an earlier read. Every outcome
// is a status text in the shared status, never a failure.

#include <atomic>
#include <string_view>

#include "app/account/preparation/profile_preparation.h"
#include "app/account/rigs/rig_verification_road.h"
#include "app/interfaces/rig_verification_shown.h"
#include "app/interfaces/worker_commands.h"
#include "app/worker/handle_profile.h"

namespace bw {

inline constexpr std::string_view kFreshVerificationRequiredText = "Fresh rig verification is required.";
inline constexpr std::string_view kVerificationCancelledText =
    "Rig verification was cancelled. Nothing was confirmed; no provider request was sent.";

// The verification and the scan on this profile, signed with the selected
// credentials: the store's own reader when it has one, else those the
// profile was admitted on (none while none are configured).
RigVerificationRoad rig_verification_road(RigVerificationRecord& record, AccountRuntime& runtime,
                                          AccountState& account, HandleProfile& profile,
                                          const RigVerificationEnvironment& environment);

// Verify, Confirm and Cancel of rig verification, and Refresh and
// Reconcile of the listing observation.
bool is_rig_verification_command(const AccountCommand& command);

// InvalidRequest for another command or without a shared status. The
// owner's Verify and Cancel stop a running `preparation` first: its rigs
// need a fresh confirmation.
StorageStatus run_rig_verification_command(RigVerificationRecord& record, AccountRuntime& runtime,
                                           AccountState& account, HandleProfile& profile,
                                           ProfilePreparation& preparation,
                                           const RigVerificationEnvironment& environment,
                                           const AccountCommand& command, const CommandControl& control,
                                           const std::atomic<bool>& shutdown);

}  // namespace bw
