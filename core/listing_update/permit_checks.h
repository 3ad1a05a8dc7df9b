#pragma once
// The stage half of the checks of the signed recommendation and permit
// replies of a listing update: both describe the exact MRR write, so every
// digest and the MRR body are recomputed here from what they carry.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/json/json_fwd.h"
#include "core/pricing/pending.h"
#include "core/protocol/pricing_failure.h"

namespace bw {

inline constexpr std::uint64_t kMaxListingPermitLifetimeSeconds = 30;

// `timed` when the reply is checked at the current time (live); a stored
// reply checked again may lack the four economics members.
PricingStatus verify_listing_recommendation_reply(const Pending& pending, const Json& reply,
                                                  bool timed);
PricingStatus verify_listing_permit_reply(const Pending& pending, const Json& reply, bool timed);

// Exactly the listed members, plus the four economics members and
// `shared_pricing` when asked for.
bool has_exact_reply_members(const Json& value, std::span<const std::string_view> names,
                             bool with_economics, bool with_shared_pricing);

// False only when the reply's `shared_pricing` equals `expected` and that is
// a valid shared pricing reference.
bool shared_pricing_differs(const Json& reply, const Json& expected);

// `t` later than the recommendation's expires_at, or than the permit's
// issued_at + 30 (missing integers count as 0).
bool permit_expiry_too_late(const Json& recommendation, const Json& permit, std::uint64_t t);

}  // namespace bw
