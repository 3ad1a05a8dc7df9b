#pragma once
// The frame of every signed reply of the listing-update protocol: size,
// strict reading, the service's signature, the fixed envelope, the link to
// the retained request and the issue window; then the stage check that the
// request's operation names. The reply dispatch hands listing-update
// records here.

#include <cstdint>
#include <string_view>

#include "core/json/json_fwd.h"
#include "core/pricing/pending.h"
#include "core/protocol/pricing_failure.h"
#include "core/protocol/trusted_keys.h"
#include "core/protocol/verified_reply.h"
#include "core/protocol/reply_window.h"

namespace bw {

// Replies may be issued this long before the request, or after `now`.
inline constexpr std::uint64_t kListingReplySkewSeconds = kServiceClockAllowance;

// With `at_time` the reply is checked at `now` (live exchange).
PricingResult<VerifiedPricingReply> verify_listing_update_reply(const Pending& pending,
                                                                std::string_view reply_text,
                                                                const TrustedKeySet& keys,
                                                                bool at_time, std::uint64_t now);

// The reply names the retained listing-update request: listing protocol,
// binding members, the linkage members of its operation and an allowed `typ`.
bool matches_listing_update_identity(const Pending& pending, const Json& reply);

}  // namespace bw
