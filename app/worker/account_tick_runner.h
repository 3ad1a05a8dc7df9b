#pragma once
// The tick role of the open profile's account services: the countdowns,
// the re-check of the open profile's automation picture and the gate, then
// behind it the profile checks, the check-in and the session's own steps;
// and what the services let go of when the profile closes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/worker/account_roles.h"

namespace bw {

class ProfileAccountServices;

class AccountTickRunner final : public AccountTickRole {
 public:
  // `services` owns this role and outlives it.
  explicit AccountTickRunner(ProfileAccountServices& services) : services_(services) {}

  void reset_account_state(ProfileWorker& worker) override;
  // The profile tick without a storage binding.
  void run_account_tick(ProfileWorker& worker, HandleProfile* profile, const std::atomic<bool>& shutdown,
                        std::chrono::nanoseconds now) override;
  AccountTickReport run_profile_tick(ProfileWorker& worker, HandleProfile* profile,
                                     StorageGate* storage_binding, const std::atomic<bool>& shutdown,
                                     std::chrono::nanoseconds now) override;
  void command_ran() override;

 private:
  ProfileAccountServices& services_;
};

}  // namespace bw
