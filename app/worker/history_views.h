#pragma once
// The history role of the open profile's account services: the history
// lists read from the open profile's verified journals.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/worker/account_roles.h"

namespace bw {

class ProfileAccountServices;

class HistoryViews final : public HistoryRole {
 public:
  // `services` owns this role and outlives it.
  explicit HistoryViews(ProfileAccountServices& services) : services_(services) {}

  StorageStatus build_history_view(ProfileWorker& worker, ProfileHandle& profile, std::uint8_t kind) override;

 private:
  ProfileAccountServices& services_;
};

}  // namespace bw
