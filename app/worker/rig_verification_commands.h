#pragma once
// The owner's rig verification and observation commands on the open
// profile: Verify runs the signed challenge and prove exchanges of the
// account session with the delegated reads reserved in the profile's own
// nonce store; Confirm shows the outcome of the last verification again;
// Cancel ends the current one; Refresh and Reconcile run the listing
// snapshot scan for the selected rigs or for an earlier read. Every outcome
// is a status text in the shared status, never a failure.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "app/account/account_tick.h"
#include "app/account/preparation/profile_preparation.h"
#include "app/account/rigs/listing_scan.h"
#include "app/account/rigs/rig_verification.h"
#include "app/worker_state/account_state.h"
#include "app/common/command_progress.h"
#include "app/worker/handle_profile.h"
#include "app/interfaces/rig_verification_shown.h"
#include "app/interfaces/worker_commands.h"
#include "core/protocol/trusted_keys.h"
#include "core/util/random.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/operations/context/context_collection_send.h"
#include "profile/operations/send_pacing/paced_sends.h"

namespace bw {

inline constexpr std::string_view kFreshVerificationRequiredText = "Fresh rig verification is required.";
inline constexpr std::string_view kVerificationCancelledText =
    "Rig verification was cancelled. Nothing was confirmed; no provider request was sent.";

// Where the delegated reads of a verification (/whoami and /rig/mine) and
// of a listing snapshot's collection are reserved and signed: the selected
// key's provider-nonce store, with the selected credentials. The
// reservations' locks are held until their exchange is over.
struct DelegatedReadStore {
  std::string path;
  NonceStoreServices services;
  // Empty: the credentials the open profile was admitted on, read with
  // `protection` (none: no credentials are configured).
  CredentialReader credentials;
  const UserProtection* protection = nullptr;  // must outlive the store
};

// What the verification reaches besides the account runtime. Without keys
// there is no account connection to verify with.
struct RigVerificationEnvironment {
  const TrustedKeySet* keys = nullptr;
  std::string issuer;
  DelegatedReadStore delegated;
  RandomSource* random = nullptr;  // none: the system source
  // Reads sent as they are instead of reserved in `delegated`, for a road
  // whose fake service checks only their shape: its profile need hold no
  // credentials, and the nonce store's shared pacing is left to the listing
  // collection after it. Never set in the application.
  std::optional<DelegatedOwnershipReads> fixed_reads;
};

// The text of the last verification, shown again by Confirm.
struct RigVerificationRecord {
  std::optional<std::string> last_text;
};

// A preparation's own step verifying exactly these rigs: the same exchanges
// as Verify, without the hooks into the preparation, and with the outcome
// itself so that the step stops on a rejection and waits only on what may
// succeed later. Without a shared status it stops quietly.
RigVerificationOutcome run_preparation_rig_verification(RigVerificationRecord& record, AccountRuntime& runtime,
                                                        AccountState& account, HandleProfile& profile,
                                                        const RigVerificationEnvironment& environment, bool renewal,
                                                        std::vector<std::string> rig_ids,
                                                        const CommandControl& control,
                                                        const std::atomic<bool>& shutdown);

// The listing snapshot scan on this profile, through the maker's service
// when this run has one; `control` (may be null) shows its progress.
ScanOutcome run_listing_scan(AccountRuntime& runtime, AccountState& account, HandleProfile& profile,
                             const RigVerificationEnvironment& environment, const std::vector<std::string>& rig_ids,
                             bool status_only, const std::atomic<bool>& stop, const std::atomic<bool>& cancel,
                             const CommandControl* control);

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
