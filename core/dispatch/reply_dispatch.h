#pragma once
// The check of a signed reply to a Pending record of either protocol: the
// record says which applies, the pricing protocol (no listing protocol) or
// the listing-update protocol, each with its own frame and stage checks.

#include <cstdint>
#include <string_view>

#include "core/pricing/pending.h"
#include "core/protocol/pricing_failure.h"
#include "core/protocol/trusted_keys.h"
#include "core/protocol/verified_reply.h"

namespace bw {

// The whole check; both protocols bound the text first. With `at_time` the
// reply must also be live at `now`.
PricingResult<VerifiedPricingReply> verify_pricing_reply_core(const Pending& pending,
                                                              std::string_view reply_text,
                                                              const TrustedKeySet& keys,
                                                              bool at_time, std::uint64_t now);

// Untimed: for stored replies read again.
PricingResult<VerifiedPricingReply> verify_pricing_reply(const Pending& pending,
                                                         std::string_view reply_text,
                                                         const TrustedKeySet& keys);

// Timed: for a reply just received, or re-checked before use, at `now`.
PricingResult<VerifiedPricingReply> verify_pricing_reply_for_recovery(
    const Pending& pending, std::string_view reply_text, const TrustedKeySet& keys,
    std::uint64_t now);

// Whether a verified reply names this record, by its protocol's rule.
bool matches_pending_identity(const Pending& pending, const VerifiedPricingReply& reply);

}  // namespace bw
