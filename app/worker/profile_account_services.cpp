#include "app/worker/profile_account_services.h"

#include <utility>

#include "app/worker/handle_profile.h"

namespace bw {

ProfileAccountServices::ProfileAccountServices(ProfileAccountParts parts) : parts_(std::move(parts)) {}

void ProfileAccountServices::clear_owner_refresh_schedule() {
  schedule_ = {};
  parts_.session->clear_owner_refresh_schedule();
}

StorageStatus ProfileAccountServices::refresh_profile_state(ProfileWorker& worker, OpenedProfile& profile,
                                                            std::uint8_t mode) {
  OwnerRefreshContext context{worker.owner_view, parts_.owner_api.get(), parts_.owner_access.get()};
  const std::atomic<bool> never_stopped{false};
  return bw::refresh_profile_state(worker, context, schedule_, &profile,
                                   mode > 2 ? OwnerRefreshMode::Command : static_cast<OwnerRefreshMode>(mode), 0, {},
                                   never_stopped, parts_.clock->monotonic());
}

StorageResult<AccountSessionServices::CredentialOutcome> ProfileAccountServices::validate_and_save_credentials(
    ProfileWorker& worker, OpenedProfile& profile, CredentialSource source, std::uint64_t generation,
    const std::atomic<bool>& shutdown) {
  auto outcome = parts_.session->validate_and_save_credentials(worker, profile, source, generation, shutdown);
  if (outcome && *outcome == CredentialOutcome::Saved) {
    credentials_present_ = true;
    schedule_ = {};  // saved credentials end a pacing wait
  }
  return outcome;
}

StorageStatus ProfileAccountServices::build_pricing_readiness_summary(ProfileWorker& worker, OpenedProfile* profile,
                                                                      bool) {
  if (profile == nullptr) {
    credentials_present_ = false;
    build_no_profile_summary(worker);
    return Ok<StorageError>();
  }
  auto* held = dynamic_cast<HandleProfile*>(profile);
  if (held == nullptr) return parts_.session->build_pricing_readiness_summary(worker, profile, true);
  SessionReadiness session;
  session.credentials_present = credentials_present_;
  session.public_feed_running = parts_.session->public_feed_running();
  session.now = parts_.clock->unix_seconds();
  return build_profile_readiness_summary(worker, held->handle(), session);
}

}  // namespace bw
