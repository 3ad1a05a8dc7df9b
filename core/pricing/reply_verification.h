#pragma once
// Checks of the service's signed pricing-protocol replies against the Pending
// record of the request they answer, member by member, before anything reads
// a price, permit or claim out of them. Which protocol's check a record
// takes is chosen in core/dispatch/reply_dispatch.h.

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

// The check of a reply to a record of the pricing protocol: size, the
// service's signature, the binding and expected members, the fixed envelope
// (the issuer is deployment configuration, compared byte for byte), the link
// to the request and the stage members. With `at_time` the reply must also
// be live at `now` (issued_at <= now < expires_at, no skew allowed).
PricingResult<VerifiedPricingReply> verify_pricing_protocol_reply(const Pending& pending,
                                                                  std::string_view reply_text,
                                                                  const TrustedKeySet& keys,
                                                                  bool at_time, std::uint64_t now);

// Whether a verified reply names this pricing-protocol record: its request
// id and request digest (for "pricing_recover", the payload's original id
// and intent) and all 16 binding members.
bool matches_pricing_identity(const Pending& pending, const VerifiedPricingReply& reply);

// The body the transport posts: the held request as compact JSON (members in
// byte order of their names). Malformed when it cannot be written.
PricingResult<std::string> pending_request_body(const Pending& pending);

}  // namespace bw
