#pragma once
// Checks of the service's signed replies against the Pending record of the
// request they answer, member by member, before anything reads a price,
// permit or claim out of them. The record says which protocol applies: the
// pricing protocol (no listing protocol) or the listing-update protocol.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json_fwd.h"
#include "core/pricing/pending.h"
#include "core/protocol/pricing_failure.h"
#include "core/protocol/trusted_keys.h"
#include "core/protocol/service_identity.h"
#include "core/protocol/verified_reply.h"

namespace bw {

// A reply text longer than this is refused before it is read.
inline constexpr std::size_t kMaxPricingReplyBytes = 65'536;

// The fixed members every signed reply of the maker's service carries. The
// issuer is deployment configuration, compared byte for byte.

// The whole check. With `at_time` the reply must also be live at `now`
// (pricing replies: issued_at <= now < expires_at, no skew allowed).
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

// Whether a verified reply names this record: its request id and request
// digest (for "pricing_recover", the payload's original id and intent) and
// all 16 binding members.
bool matches_pending_identity(const Pending& pending, const VerifiedPricingReply& reply);

// The body the transport posts: the held request as compact JSON (members in
// byte order of their names). Malformed when it cannot be written.
PricingResult<std::string> pending_request_body(const Pending& pending);

}  // namespace bw
