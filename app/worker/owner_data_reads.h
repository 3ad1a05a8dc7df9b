#pragma once
// The owner data role of the open profile's account services: the owner's
// data read from the marketplace on the services' schedule, and the
// readiness summary with the history lists that follow it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/worker/account_roles.h"

namespace bw {

class ProfileAccountServices;

class OwnerDataReads final : public OwnerDataRole {
 public:
  // `services` owns this role and outlives it.
  explicit OwnerDataReads(ProfileAccountServices& services) : services_(services) {}

  void clear_owner_refresh_schedule() override;
  StorageStatus refresh_profile_state(ProfileWorker& worker, HandleProfile& profile, std::uint8_t mode) override;
  StorageStatus build_pricing_readiness_summary(ProfileWorker& worker, HandleProfile* profile,
                                                bool refresh_history) override;

 private:
  ProfileAccountServices& services_;
};

}  // namespace bw
