#pragma once
// The listing authority a signed permit carries, read and checked afresh at
// every later stage (never cached), and the ties between a retained stage
// record and the prepared execution it belongs to.

#include <cstdint>

#include "core/json/json_fwd.h"
#include "core/listing/listing_authority.h"
#include "core/listing/listing_execution.h"
#include "core/json/json.h"
#include "core/pricing/pending.h"
#include "core/protocol/verified_reply.h"
#include "core/protocol/binding.h"
#include "core/protocol/pricing_failure.h"

namespace bw {

// decision "permit", uses 1, maximum_provider_posts 1, the authority read
// from `listing_authority` and checked, its digest equal to
// `listing_authority_digest`, `expires_at` equal to its authority_until,
// `provider_body` byte for byte the MRR body made from it and `provider_item`
// the first element of that body's `rigs`. Mismatch, or Malformed when the
// authority cannot be written or the body is not UTF-8 / does not parse.
PricingResult<PreparedListingAuthorityV2> parse_permit_listing_authority(const Json& permit);

// The two replies a closing stage (settle, attempt not applied, observed
// after unknown) is built on, each checked against the binding without its
// clock, and the authority read from the permit.
struct ClosingReplies {
  Json permit;
  Json claim;
  PreparedListingAuthorityV2 authority;
};

// The permit's window, then the dispatch claim's, then the permit's
// authority; the first failure's error.
PricingResult<ClosingReplies> check_closing_replies(const Binding& binding,
                                                    const VerifiedPricingReply& permit,
                                                    const VerifiedPricingReply& dispatch_claim,
                                                    std::uint64_t now);

// The value form of the listing the readback must show after the write.
// Mismatch when the authority cannot be expanded; Malformed when it cannot be
// written.
PricingResult<Json> expected_readback_value(const PreparedListingAuthorityV2& authority);

// True when `time` is less than the object's `observed_at`; an observed_at
// that is absent or no unsigned integer counts as the largest time.
bool precedes_observed_at(const Json& object, std::uint64_t time);

// Each of the 16 binding members of the record equals the execution's.
bool binding_matches_execution(const Pending& record, const PreparedListingExecutionV2& execution);

// A retained claim, not-sent, settle, attempt-not-applied or
// observed-after-unknown record belongs to the execution: listing protocol,
// binding, the payload's ids by stage, and the digest of its retained permit.
bool check_stage_binding(const Pending& record, const PreparedListingExecutionV2& execution);

// A permit record is the one the execution was built from: protocol,
// operation, binding, request id and digest, and recommendation digest.
bool pending_matches_prepared_execution(const Pending& record,
                                        const PreparedListingExecutionV2& execution);

}  // namespace bw
