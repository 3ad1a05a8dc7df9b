#pragma once
// Builders of the forward stage requests of one listing update: challenge,
// recommend, permit, dispatch claim, the two not-sent forms and settle. Each
// checks the verified replies it rests on and its own inputs, then hands the
// payload and the replies to sign_listing_update_request. Nothing is sent or
// kept; a failure leaves only a kind.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json/json_fwd.h"
#include "core/listing/listing_operation.h"
#include "core/listing/listing_snapshot.h"
#include "core/listing_update/dispatch_claim.h"
#include "core/pricing/not_sent_reason.h"
#include "core/pricing/pending.h"
#include "core/pricing/shared_cohort.h"
#include "core/protocol/binding.h"
#include "core/protocol/pricing_failure.h"
#include "core/protocol/verified_reply.h"
#include "core/protocol/installation_signer.h"
#include "core/util/random.h"

namespace bw {

// The common inputs of every builder.
struct StageSigning {
  const InstallationSigner& signer;
  RandomSource& random;
  std::uint64_t now;
};

PricingResult<Pending> build_listing_challenge_request(
    const StageSigning& signing, const Binding& binding, const Json& policy,
    const ListingOperation& operation, const ListingSnapshot& before_snapshot,
    const std::optional<SharedPricingReference>& shared_pricing = std::nullopt);

PricingResult<Pending> build_listing_recommend_request(const StageSigning& signing,
                                                       const Binding& binding,
                                                       const VerifiedPricingReply& challenge);

PricingResult<Pending> build_listing_permit_request(const StageSigning& signing,
                                                    const Binding& binding,
                                                    const VerifiedPricingReply& recommendation,
                                                    std::string_view execution_id);

PricingResult<Pending> build_listing_claim_request(const StageSigning& signing,
                                                   const Binding& binding,
                                                   const VerifiedPricingReply& permit);

// Before any claim: expired_authority (only at or after authority_until),
// disabled_before_claim or cancelled_before_claim.
PricingResult<Pending> build_listing_not_sent_request(const StageSigning& signing,
                                                      const Binding& binding,
                                                      const VerifiedPricingReply& permit,
                                                      NotSentReason reason);

// After the dispatch claim, before the listing was written.
PricingResult<Pending> build_listing_claimed_not_sent_request(
    const StageSigning& signing, const Binding& binding, const VerifiedPricingReply& permit,
    const ListingDispatchClaim& receipt);

PricingResult<Pending> build_listing_settlement_request(
    const StageSigning& signing, const Binding& binding, const VerifiedPricingReply& permit,
    const VerifiedPricingReply& dispatch_claim, const ListingSnapshot& readback,
    std::uint64_t observed_at, std::string_view observation_id,
    std::string_view readback_reference);

}  // namespace bw
