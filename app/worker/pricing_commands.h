#pragma once
// The pricing commands role of the open profile's account services: the
// commands run on the profile's pricing controller, in the environment and
// with the account state the services keep for the profile; the rest goes
// to the services' fallback.

#include <atomic>
#include <string>
#include <vector>

#include "app/worker/account_roles.h"

namespace bw {

class ProfileAccountServices;

class PricingCommands final : public PricingCommandsRole {
 public:
  // `services` owns this role and outlives it.
  explicit PricingCommands(ProfileAccountServices& services) : services_(services) {}

  // Save Policy, Save Economics, Review, Apply, Turn On and Stop run on the
  // open profile's pricing controller; the other pricing commands go to the
  // fallback.
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile& profile,
                                       const PricingControlCommand& command, const std::vector<std::string>& rig_ids,
                                       const std::atomic<bool>& shutdown) override;
  std::vector<std::string> pricing_rig_ids(const ProfileWorker& worker, const PricingControlCommand& command) override;
  // What the preparation's cancel reads and stops of automatic pricing.
  StorageResult<bool> automatic_pricing_enabled(ProfileHandle& profile) override;
  StorageStatus stop_automation(ProfileHandle& profile) override;
  void drop_pending_review(ProfileWorker& worker) override;

 private:
  ProfileAccountServices& services_;
};

}  // namespace bw
