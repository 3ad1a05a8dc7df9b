#pragma once
// The rig verification and the listing snapshot scan on the open profile,
// as the owner's commands and the preparation's own steps run them: the
// signed challenge and prove exchanges of the account session with the
// delegated reads reserved in the selected key's provider-nonce store, and
// the scan through the maker's service when this run has one.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "app/account/account_tick.h"
#include "app/account/rigs/listing_scan.h"
#include "app/account/rigs/rig_verification.h"
#include "app/common/command_control.h"
#include "app/common/pacing_wait.h"
#include "app/worker_state/account_state.h"
#include "core/ownership/provider_prove.h"
#include "core/protocol/trusted_keys.h"
#include "core/util/random.h"
#include "platform/protect/user_protection.h"
#include "profile/nonce_store/nonce_store_services.h"

namespace bw {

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
  // How the owner's refresh waits out the shared API budget (none: it
  // names the wait and ends).
  const PacingWait* pacing_wait = nullptr;
};

// The text of the last verification, shown again by Confirm.
struct RigVerificationRecord {
  std::optional<std::string> last_text;
};

// The verification and what the window shows of it dropped.
void clear_rig_verification(AccountState& account);

// The verification and the scan on one open profile for one command or
// tick; every part must outlive the road.
class RigVerificationRoad {
 public:
  // `credentials`: the selected credentials the delegated reads are signed
  // with (none: none are configured); `environment.delegated.credentials`
  // is not read here.
  RigVerificationRoad(RigVerificationRecord& record, AccountRuntime& runtime, AccountState& account,
                      ProfileHandle& handle, const RigVerificationEnvironment& environment,
                      std::optional<CredentialReader> credentials);

  // A verification of exactly these rigs (renewal mode or names mode): on
  // success the verified context is left in the account state and the
  // names in the shared status. It returns the outcome itself, so that a
  // preparation stops on a rejection and waits only on what may succeed
  // later; the last text is kept for Confirm. Without a shared status it
  // stops quietly.
  RigVerificationOutcome verify(bool renewal, std::vector<std::string> rig_ids, const CommandControl& control,
                                const std::atomic<bool>& shutdown);

  // The listing snapshot scan of these rigs, or with `status_only` the
  // check of an earlier read (no rigs); `control` shows its progress and
  // its stop cancels the scan.
  ScanOutcome scan(const std::vector<std::string>& rig_ids, bool status_only, const CommandControl& control,
                   const std::atomic<bool>& shutdown);

  // The owner's refresh of the selected rigs: the scan, with a wait of the
  // shared API budget met before anything was sent waited out here (its
  // countdown on the progress line) and the scan asked again, as Apply
  // waits out its pacing. It ends with the scan's own outcome, or with a
  // stop during the wait.
  ScanOutcome refresh(const std::vector<std::string>& rig_ids, const CommandControl& control,
                      const std::atomic<bool>& shutdown);

 private:
  RigVerificationRecord& record_;
  AccountRuntime& runtime_;
  AccountState& account_;
  ProfileHandle& handle_;
  const RigVerificationEnvironment& environment_;
  std::optional<CredentialReader> credentials_;
};

}  // namespace bw
