#pragma once
// Adopting a verified listing observation as the held snapshot: it is shown
// as fresh for the time it has left, never more than 120 seconds, and the
// snapshot view is published with it.

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/account/session/account_session.h"
#include "app/interfaces/worker_views.h"

namespace bw {

inline constexpr std::uint64_t kMaxSnapshotFreshSeconds = 120;

inline constexpr std::string_view kSnapshotAdoptedText =
    "Verified listing snapshot. These are quoted rates per hash unit, not whole-rig USD earnings. Future bookings "
    "are not verified; no price was changed.";

// expires_at - now, at least 0 and at most 120.
std::uint64_t snapshot_fresh_seconds(std::uint64_t expires_at, std::uint64_t now);

// A monotonic instant as the window shows it; a negative one as 0.
Instant instant_of(std::chrono::nanoseconds monotonic);

// Holds the observation with the scope it was read for, adopted at
// `monotonic_now`, and publishes `rows` with the observation's time limits
// and the fresh-until instant.
void adopt_listing_snapshot(AccountSession& session, SharedStatusCell& shared, ObservationReply observation,
                            std::vector<RigScope> scope, std::vector<RigDetail> rows, std::uint64_t now,
                            std::chrono::nanoseconds monotonic_now);

}  // namespace bw
