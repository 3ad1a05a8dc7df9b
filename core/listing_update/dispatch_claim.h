#pragma once
// Turning checked permit and dispatch-claim replies into what the listing
// write needs: the prepared execution the permit allows, and the single
// dispatch claim that lets exactly one write through.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/listing/listing_execution.h"
#include "core/pricing/pending.h"
#include "core/protocol/pricing_failure.h"
#include "core/protocol/verified_reply.h"

namespace bw {

struct ListingDispatchClaim {
  std::string claim_reply;  // the reply text exactly as received
  std::string claim_id;
  std::string execution_id;
  std::string permit_id;
  std::string request_digest;
  std::string listing_authority_digest;
  std::string body_digest;
  std::uint64_t expires_at = 0;

  friend bool operator==(const ListingDispatchClaim&, const ListingDispatchClaim&) = default;
};

// The permit reply (live) with the permit record and the recommendation it
// was asked for; the prepared execution, or the kind.
PricingResult<PreparedListingExecutionV2> accept_listing_permit(
    const VerifiedPricingReply& permit_reply, const Pending& permit_pending,
    const VerifiedPricingReply& recommendation_reply, std::uint64_t now);

// A claim reply just received and checked at `now`: it must be live and
// expire exactly when the execution's authority does (TimeWindow otherwise).
PricingResult<ListingDispatchClaim> accept_dispatch_claim(
    const VerifiedPricingReply& reply, const Pending& claim_pending,
    const PreparedListingExecutionV2& execution, std::uint64_t now);

// The same claim re-checked from storage without a time.
PricingResult<ListingDispatchClaim> restore_dispatch_claim(
    const VerifiedPricingReply& reply, const Pending& claim_pending,
    const PreparedListingExecutionV2& execution);

// A retained not-sent record of the execution, before any claim.
bool is_valid_not_sent_before_claim(const Pending& record,
                                    const PreparedListingExecutionV2& execution);
// A retained not-sent record of the execution after the claim `claim_id`.
bool is_valid_not_sent_after_dispatch_claim(const Pending& record,
                                            const PreparedListingExecutionV2& execution,
                                            std::string_view claim_id);

}  // namespace bw
