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

class ProfileAccountServices;

class CredentialCommands final : public CredentialRole {
 public:
  // `services` owns this role and outlives it.
  explicit CredentialCommands(ProfileAccountServices& services) : services_(services) {}

  bool retain_uncertain_confirmation(ProfileWorker& worker) override;
  StorageResult<CredentialOutcome> validate_and_save_credentials(ProfileWorker& worker, HandleProfile& profile,
                                                                 CredentialSource source, std::uint64_t generation,
                                                                 const std::atomic<bool>& shutdown) override;

 private:
  ProfileAccountServices& services_;
};

}  // namespace bw
