#pragma once
// The worker's shared status setters: each changes the listed members of
// the shared status under its lock and leaves everything unchanged when the
// lock is poisoned. No I/O or clock read happens under the lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/interfaces/shared_status_cell.h"

namespace bw {

// Shown after a key check whose /whoami grants more than rig permission.
inline constexpr std::string_view kBroadKeyWarningText =
    "This MiningRigRentals API key may do more than manage rigs, for example rent rigs or withdraw funds. "
    "MiningRigRentals signs only the key, the nonce and the path of a request, so the read requests Brackenway "
    "signs for the pricing service could also authorize other requests on the same paths. Use an API key with "
    "rig permissions only.";

// Appends the warning to the status text once.
void warn_broad_key_permissions(SharedStatusCell& cell);

void set_shared_status_text(SharedStatusCell& cell, std::string text);
void set_status_text(SharedStatusCell& cell, std::string_view text);
// The rig detail's guidance while a listing scan gathers.
inline constexpr std::string_view kSnapshotGatheringText =
    "Gathering verified listing prices and rental status. You can cancel safely; no price will be changed.";

void describe_snapshot_scan_progress(SharedStatusCell& cell);
void publish_listing_snapshot(SharedStatusCell& cell, std::vector<RigDetail> rows,
                              std::optional<std::uint64_t> observed_from, std::uint64_t valid_until,
                              std::optional<Instant> deadline);

}  // namespace bw
