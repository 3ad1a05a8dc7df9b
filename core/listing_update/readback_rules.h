#pragma once
// How a listing read back from MRR relates to the write a permit allowed:
// exactly the listing before (the write was not applied), or a listing whose
// price alone moved since (an unknown outcome resolved conservatively).

#include <optional>
#include <string_view>

#include "core/json/json_fwd.h"
#include "core/listing/listing_authority.h"
#include "core/listing/listing_snapshot.h"

namespace bw {

enum class UnchangedReadbackKind : std::uint8_t { BeforeObserved = 0, PriceSuperseded = 1 };

// "before_observed" or "price_superseded".
std::string_view unchanged_readback_kind_text(UnchangedReadbackKind kind);

// Equal in every member but `price`, `currently_rented` and `paid_rental`.
bool same_listing_apart_from_price(const ListingSnapshot& a, const ListingSnapshot& b);

// Only for a price-only write and a valid readback: the listing before, or
// one that differs from the expected listing and from the before listing in
// nothing but the price (and rental state). Nothing when the write is visible
// or anything else moved.
std::optional<UnchangedReadbackKind> classify_unchanged_readback(
    const PreparedListingAuthorityV2& authority, const ListingSnapshot& readback);

// The payload's body_digest is the authority's, its readback equals the
// before listing, and the permitted write would have changed the listing.
// False when the expected listing cannot be formed.
bool is_exact_unchanged_readback(const Json& payload, const PreparedListingAuthorityV2& authority);

}  // namespace bw
