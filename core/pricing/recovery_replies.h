#pragma once
// Checks of the answer to a recover request of the pricing protocol: either
// the service's signed reply to the original request, or a signed tombstone
// saying the original was never recorded (core/dispatch/recovery_dispatch.h
// chooses the protocol). No time is taken: a recovered reply may have expired
// long ago, and results never count as checked at a time.

#include <string_view>

#include "core/json/json_fwd.h"
#include "core/pricing/pending.h"
#include "core/protocol/pricing_failure.h"
#include "core/protocol/trusted_keys.h"
#include "core/protocol/verified_reply.h"

namespace bw {

inline constexpr std::string_view kPricingRecoveryTombstoneTyp =
    "brackenway_pricing_recovery_tombstone";
inline constexpr std::string_view kListingRecoveryTombstoneTyp =
    "brackenway_listing_update_recovery_tombstone";
inline constexpr std::string_view kOriginalNotRecordedReason = "original_request_not_recorded";

// For two records of the pricing protocol: first proves that `recover` is a
// "pricing_recover" naming `original`, then checks the reply.
PricingResult<VerifiedPricingReply> verify_pricing_recovery_reply(const Pending& recover,
                                                                  const Pending& original,
                                                                  std::string_view reply_text,
                                                                  const TrustedKeySet& keys);

// A copy of the text with its parsed value, not checked at a time.
VerifiedPricingReply new_verified_pricing_reply(std::string_view reply_text, Json value);

}  // namespace bw
