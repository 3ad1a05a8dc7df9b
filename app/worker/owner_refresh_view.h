#pragma once
// The changes the read-only owner refresh makes to the owner view. Each is
// one locked update of text, flags and phase that raises the revision.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/interfaces/owner_view.h"
#include "app/interfaces/owner_view.h"
#include "client/http/marketplace_error.h"
#include "client/mrr/owner_data.h"
#include "core/listing/listing_snapshot.h"

namespace bw {

void mark_owner_refresh_validating(OwnerViewHolder& holder);
void mark_owner_refresh_paced(OwnerViewHolder& holder, std::uint64_t seconds);
// `credentials_saved` is false while the profile holds no credentials (a
// first save refused): the text then never speaks of kept credentials.
void mark_owner_refresh_failed(OwnerViewHolder& holder, const MarketplaceError& error, bool credentials_saved = true);
// Replaces the owner data as a whole, read at `read_at` (Unix seconds).
void record_owner_refresh_result(OwnerViewHolder& holder, const OwnerData& data, std::optional<std::uint64_t> read_at);
std::string read_owner_refresh_text(const OwnerViewHolder& holder);

// A settled listing write: the rig's listed price in the readback's
// currency becomes the price the settling read back, at once, without
// waiting for the next owner read. A rig or currency the view does not list
// is left as it is. True when the view changed. `read_at`: when the
// readback was read (Unix seconds).
bool record_settled_listing(OwnerViewHolder& holder, const ListingSnapshot& readback,
                            std::optional<std::uint64_t> read_at);

std::string owner_refresh_failure_text(MarketplaceErrorKind kind, bool credentials_saved = true);

// MRR's refusal of the request's nonce: the key was used by another program
// whose nonces are larger, and MRR will refuse this program's for ever.
inline constexpr std::string_view kNonceRefusalText =
    "MiningRigRentals refused the request's nonce: this API key was used by another program with larger "
    "nonces. Create an API key for Brackenway alone.";

// The kind's sentence, or the nonce refusal's when MRR's message names it.
std::string owner_refresh_failure_text(const MarketplaceError& error, bool credentials_saved = true);

}  // namespace bw
