#pragma once
// The stage half of the checks of the service's signed replies to the
// challenge, dispatch-claim, not-sent and settlement requests. The frame
// (size, strict reading, signature, envelope, identity, issue window) has
// already been checked by the caller; these compare the reply member by
// member with the retained request, its expected replies and the authority.

#include "core/json/json_fwd.h"
#include "core/listing/listing_execution.h"
#include "core/pricing/pending.h"
#include "core/protocol/pricing_failure.h"
#include "core/protocol/verified_reply.h"

namespace bw {

PricingStatus check_listing_challenge_reply(const Pending& pending, const Json& reply);
PricingStatus check_listing_claim_reply(const Pending& pending, const Json& reply);
PricingStatus check_listing_not_sent_reply(const Pending& pending, const Json& reply);
PricingStatus check_listing_settlement_reply(const Pending& pending, const Json& reply);

// A verified dispatch-claim reply against the claim record and the execution
// it claims; the reply body, or Mismatch (or the request digest's kind).
PricingResult<Json> verify_dispatch_claim_reply(const VerifiedPricingReply& reply,
                                                const Pending& pending,
                                                const PreparedListingExecutionV2& execution);

}  // namespace bw
