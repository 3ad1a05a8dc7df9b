#pragma once
// The check of the service's answer to a listing-update recover request:
// its signed reply to the retained original, or (for a challenge, recommend
// or permit only) a signed tombstone saying the original was never recorded.
// No time is taken; the result never counts as checked at a time.

#include <string_view>

#include "core/pricing/pending.h"
#include "core/protocol/pricing_failure.h"
#include "core/protocol/trusted_keys.h"
#include "core/protocol/verified_reply.h"

namespace bw {

PricingResult<VerifiedPricingReply> verify_listing_update_recovery(const Pending& recover,
                                                                   const Pending& original,
                                                                   std::string_view reply_text,
                                                                   const TrustedKeySet& keys);

}  // namespace bw
