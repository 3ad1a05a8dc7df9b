#pragma once
// The rig detail records of a verified provider observation: the listing
// document the maker's service collected, read as the rig detail's
// snapshot, its samples added to the account's six-hour series, and one
// record per observed rig.

#include <cstdint>
#include <vector>

#include "app/presentation/listing_snapshot_view.h"
#include "app/interfaces/rig_detail_records.h"
#include "core/context/observation_reply.h"

namespace bw {

// The observation's listings and contracts in document order; the display
// expiry is the observation's own.
VerifiedListingSnapshot listing_snapshot_of(const ObservationReply& observation);

// Records the observation's samples at `now` (Unix seconds) and builds the
// details with the same time; a rig's rental counts as bound only when the
// checked observation binds exactly one active rental of it at `now`.
std::vector<RigDetail> observe_rig_details(RigSeriesStore& series, const ObservationReply& observation,
                                           std::uint64_t now);

}  // namespace bw
