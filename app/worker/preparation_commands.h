#pragma once
// The preparation role of the open profile's account services: the guided
// preparation, Sign in, rig verification and the rig controller actions
// run on the open profile; every other account command goes to the
// services' fallback.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/worker/account_roles.h"

namespace bw {

class ProfileAccountServices;

class PreparationCommands final : public PreparationRole {
 public:
  // `services` owns this role and outlives it.
  explicit PreparationCommands(ProfileAccountServices& services) : services_(services) {}

  bool renewal_in_progress() const override;
  std::uint64_t preparation_sequence() const override;
  bool preparation_active() const override;
  void cancel_pricing_preparation(ProfileWorker& worker, std::uint64_t sequence) override;
  StorageStatus advance_preparation_confirmation(ProfileWorker& worker, HandleProfile& profile,
                                                 const AccountCommand& command, const CommandControl& control,
                                                 const std::atomic<bool>& shutdown) override;

 private:
  ProfileAccountServices& services_;
};

}  // namespace bw
