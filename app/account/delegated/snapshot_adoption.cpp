#include "app/account/delegated/snapshot_adoption.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/presentation/status_setters.h"

namespace bw {

std::uint64_t snapshot_fresh_seconds(std::uint64_t expires_at, std::uint64_t now) {
  if (expires_at <= now) return 0;
  return std::min(expires_at - now, kMaxSnapshotFreshSeconds);
}

Instant instant_of(std::chrono::nanoseconds monotonic) {
  if (monotonic.count() < 0) return {};
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(monotonic);
  return {static_cast<std::uint64_t>(whole.count()), static_cast<std::uint32_t>((monotonic - whole).count())};
}

void adopt_listing_snapshot(AccountSession& session, SharedStatusCell& shared, ObservationReply observation,
                            std::vector<RigScope> scope, std::vector<RigDetail> rows, std::uint64_t now,
                            std::chrono::nanoseconds monotonic_now) {
  const std::uint64_t window = snapshot_fresh_seconds(observation.expires_at, now);
  // The window is at most 120 s, so the sum cannot overflow.
  const std::chrono::nanoseconds fresh_until = monotonic_now + std::chrono::seconds(window);
  const std::uint64_t observed_from = observation.issued_at;
  const std::uint64_t valid_until = observation.expires_at;
  HeldListingSnapshot held;
  held.observation = std::move(observation);
  held.scope = std::move(scope);
  held.adopted_at = monotonic_now;
  held.fresh_until = fresh_until;
  session.snapshot = std::move(held);
  publish_listing_snapshot(shared, std::move(rows), observed_from, valid_until, instant_of(fresh_until));
  shared.update([&](SharedStatus& s) {
    s.observation_fresh = window > 0;
    s.observation_ready = true;
    s.status_text = std::string(kSnapshotAdoptedText);
  });
}

}  // namespace bw
