#pragma once
// The four-call readback of a listing after a write (or when a write's
// outcome is unknown): the rig in the owner's rig list, the rig by number,
// its current rental in the rental list and that rental by id. Both views of
// the rig must agree; the snapshot of the owner's rig list is returned.

#include <array>
#include <cstdint>
#include <optional>

#include "client/mrr/mrr_call.h"
#include "client/mrr/readback_records.h"
#include "client/mrr/rental_pages.h"
#include "core/listing/listing_execution.h"
#include "core/listing/listing_snapshot.h"

namespace bw {

inline constexpr std::size_t kReadbackNonces = 4;
using ReadbackNonces = std::array<std::int64_t, kReadbackNonces>;

MrrResult<ListingSnapshot> snapshot_from_rig_detail(
    const MrrRigDetail& detail, const MrrResult<ListingRigDetail>& listed_values,
    std::string_view currency, const std::optional<PaidRentalFingerprint>& rental);
MrrResult<ListingSnapshot> snapshot_from_owned_listing(
    const ListingReadback& entry, const std::optional<PaidRentalFingerprint>& rental);
// Every member but price and the paid rental; the owner against the detail's.
bool listing_matches_snapshot(const ListingReadback& entry, std::string_view detail_owner,
                              const ListingSnapshot& snapshot);

// Nonce 4 is skipped (never reused) when the rig has no current rental.
// Nonces 3 and 4 serve the rental pages and the rental's detail in turn;
// a read past them takes its nonce from `further` when it is due.
MrrResult<ListingSnapshot> send_mrr_request(MrrLink& link, const CredentialDocument& credential,
                                            const ReadbackNonces& nonces,
                                            const PreparedListingExecutionV2& execution,
                                            const CancelFlag& cancel, const FurtherNonce& further = {});

}  // namespace bw
