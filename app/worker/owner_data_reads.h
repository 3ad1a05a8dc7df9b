#pragma once
// The owner data role of the open profile's account services: the owner's
// data read from the marketplace on the role's own schedule, and the
// readiness summary with the history lists that follow it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/worker/account_roles.h"
#include "app/worker/owner_refresh.h"

namespace bw {

class OpenAccountSession;
class PricingEnvironmentSource;
class ProfilePreparation;
class PublicFeedSettings;

// What the owner data role reads with and what it reports beside the owner
// data; each outlives the role.
struct OwnerDataParts {
  OwnerDataRole& fallback;
  MrrOwnerApi* owner_api;
  OwnerReadAccess* owner_access;
  const Clock* clock;
  OpenAccountSession& session;
  PricingEnvironmentSource& pricing;
  PublicFeedSettings& feed;
  const ProfilePreparation& preparation;
};

class OwnerDataReads final : public OwnerDataRole {
 public:
  explicit OwnerDataReads(OwnerDataParts parts) : parts_(parts) {}

  void clear_owner_refresh_schedule() override;
  StorageStatus refresh_profile_state(ProfileWorker& worker, HandleProfile& profile, std::uint8_t mode) override;
  StorageStatus build_pricing_readiness_summary(ProfileWorker& worker, HandleProfile* profile,
                                                bool refresh_history) override;

  // A paced owner refresh waits for its instant.
  bool owner_refresh_due(std::chrono::nanoseconds now) const;
  // The owner's data read again on the paced schedule.
  StorageStatus paced_owner_refresh(ProfileWorker& worker, HandleProfile& held, const std::atomic<bool>& stop,
                                    std::chrono::nanoseconds now);
  // Saved credentials end a pacing wait.
  void end_pacing_wait() { schedule_ = {}; }
  // The next read waits `seconds` from now, and `view` says so.
  StorageStatus pace_next_read(OwnerViewHolder& view, std::uint64_t seconds);

 private:
  OwnerDataParts parts_;
  OwnerRefreshSchedule schedule_;
};

}  // namespace bw
