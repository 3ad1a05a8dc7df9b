#pragma once
// The credential role of the open profile's account services: the typed
// key and secret or a selected file validated with the marketplace and
// saved in the open profile.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/worker/account_roles.h"

namespace bw {

// The refusal of a save on a profile whose credentials came with it from an
// earlier version: only the selection of a profile this version created is
// replaced, so nothing is probed or written. The way on is the one that
// works today for the same user: this installation creates no second
// profile and a second copy is refused while the user's record names this
// storage, so that record (never the protection key beside it) and an
// earlier version's folder, which would be offered again, are moved aside,
// and a copy in a new folder creates the new profile at its start.
inline constexpr const char* kUpgradedCredentialsKeptText =
    "This profile was upgraded from an earlier version and keeps the MiningRigRentals credentials it came with; "
    "this version cannot replace them. Nothing was sent or saved. To use other credentials, close Brackenway and "
    "move the folder Velmorant/Brackenway of your configuration folder (~/.config, or XDG_CONFIG_HOME), and the "
    "earlier version's data folder if it is still there, to a folder of your own; then start a copy of Brackenway "
    "from a new folder, where it creates a new profile, and save them there under API credentials. This profile stays in its folder "
    "with its history, and opens again once its Velmorant/Brackenway folder is put back in place of the new one.";

class OpenAccountSession;
class OwnerDataReads;
class MrrOwnerApi;
class OwnerReadAccess;

// What the credential role validates and reads with; each outlives the role.
struct CredentialParts {
  // Answers for a profile this build did not create.
  CredentialRole& fallback;
  OwnerDataReads& owner_data;  // its pacing ends, or waits, with a save
  MrrOwnerApi* owner_api;
  OwnerReadAccess* owner_access;
  const Clock* clock;
  OpenAccountSession& session;
};

class CredentialCommands final : public CredentialRole {
 public:
  explicit CredentialCommands(CredentialParts parts) : parts_(parts) {}

  bool retain_uncertain_confirmation() override;
  StorageResult<CredentialOutcome> validate_and_save_credentials(ProfileWorker& worker, HandleProfile& profile,
                                                                 CredentialSource source, std::uint64_t generation,
                                                                 const std::atomic<bool>& shutdown) override;

 private:
  CredentialParts parts_;
};

}  // namespace bw
