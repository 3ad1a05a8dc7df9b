#pragma once
// Rebuilds a checked authority from the `operation` and `before_snapshot`
// values that a signed reply or a challenge payload repeats, so that every
// digest the service sent can be recomputed here.

#include "core/json/json_fwd.h"
#include "core/listing/listing_authority.h"
#include "core/protocol/pricing_failure.h"

namespace bw {

// A missing member is passed as null. The authority with authority_until 1,
// or Mismatch for every failure.
PricingResult<PreparedListingAuthorityV2> rebuild_listing_authority(const Json& operation,
                                                                    const Json& before_snapshot);

}  // namespace bw
