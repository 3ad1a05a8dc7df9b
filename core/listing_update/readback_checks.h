#pragma once
// The stage half of the checks of the service's signed replies to the
// attempt-not-applied and observed-after-unknown requests: a listing write
// closed on evidence the installation gathered itself.

#include <cstdint>

#include "core/json/json_fwd.h"
#include "core/pricing/pending.h"
#include "core/protocol/pricing_failure.h"

namespace bw {

// An observation older than this is refused when a fresh reply is checked.
inline constexpr std::uint64_t kMaxObservationAgeSeconds = 120;

PricingStatus check_attempt_not_applied_reply(const Pending& pending, const Json& reply);

// `clock_given` on the live exchange (then the observation must be at most
// 120 s old at `now`); clear when a retained reply is checked again.
PricingStatus check_observed_after_unknown_reply(const Pending& pending, const Json& reply,
                                                 bool clock_given, std::uint64_t now);

}  // namespace bw
