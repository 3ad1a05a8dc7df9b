#pragma once
// The advanced rig detail records of a verified listing snapshot and the
// samples each snapshot adds to the rigs' six-hour series. Reads neither
// the network nor the profile.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/presentation/listing_snapshot_view.h"
#include "app/interfaces/rig_detail_records.h"

namespace bw {

// Whether the snapshot binds exactly one active rental of the rig at a time.
using ActiveRentalLookup = std::function<bool(std::string_view rig_id, std::uint64_t at)>;

void record_rig_series_samples(RigSeriesStore& store, const VerifiedListingSnapshot& snapshot, std::uint64_t now);

std::vector<RigDetail> build_rig_details(const VerifiedListingSnapshot& snapshot, const RigSeriesStore& store,
                                         std::uint64_t now, const ActiveRentalLookup& find_active_rental_binding);

// The 5-minute reading used for the delivery series: 1 to 32 characters of
// digits with at most one '.', not starting with '-', that read as a finite
// number.
std::optional<double> read_delivery_hash(std::string_view hash);

// hash + " " + unit + " /s" of the first window with that exact name, or
// "Not reported"; each part redacted.
std::string find_window_text(const std::vector<HashrateWindow>& windows, std::string_view name);

}  // namespace bw
