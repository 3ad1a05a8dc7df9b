#pragma once
// Requests that close a listing write without a settlement (attempt not
// applied, observed after an unknown outcome) and the four recover requests
// that ask the service again for its answer to one retained request.

#include <cstdint>
#include <string_view>

#include "core/listing/listing_snapshot.h"
#include "core/listing_update/attempt_evidence.h"
#include "core/listing_update/stage_requests.h"
#include "core/pricing/pending.h"
#include "core/protocol/binding.h"
#include "core/protocol/pricing_failure.h"
#include "core/protocol/verified_reply.h"

namespace bw {

// How the readback of an evidence request was taken.
struct ReadbackObservation {
  const ListingSnapshot& readback;
  std::uint64_t observed_at = 0;
  std::string_view observation_id;      // opaque id
  std::string_view readback_reference;  // reference text
  ReadbackAuthMode auth_mode = ReadbackAuthMode::Configured;
  std::string_view provider_userid;  // must be the binding's
};

PricingResult<Pending> build_listing_attempt_not_applied_request(
    const StageSigning& signing, const Binding& binding, const VerifiedPricingReply& permit,
    const VerifiedPricingReply& dispatch_claim, const ListingAttemptEvidence& evidence,
    const ReadbackObservation& observation);

PricingResult<Pending> build_listing_observed_after_unknown_request(
    const StageSigning& signing, const Binding& binding, const VerifiedPricingReply& permit,
    const VerifiedPricingReply& dispatch_claim, const ReadbackObservation& observation);

// Signed under the retained record's session and epoch with its binding.
PricingResult<Pending> build_listing_claim_recover_request(const StageSigning& signing,
                                                           const Pending& retained);
PricingResult<Pending> build_listing_settlement_recover_request(const StageSigning& signing,
                                                                const Pending& retained);
PricingResult<Pending> build_listing_attempt_not_applied_recover_request(
    const StageSigning& signing, const Pending& retained);
PricingResult<Pending> build_listing_observed_after_unknown_recover_request(
    const StageSigning& signing, const Pending& retained);

}  // namespace bw
