#include "core/dispatch/reply_dispatch.h"

#include "core/listing_update/listing_reply_verification.h"
#include "core/pricing/reply_verification.h"

namespace bw {

PricingResult<VerifiedPricingReply> verify_pricing_reply_core(const Pending& pending,
                                                              std::string_view reply_text,
                                                              const TrustedKeySet& keys,
                                                              bool at_time, std::uint64_t now) {
  // Both protocols bound the text before anything reads it.
  if (reply_text.size() > kMaxPricingReplyBytes) return Err{PricingFailure::TooLarge};
  // Listing-update records have their own frame, linkage and stage checks.
  if (is_listing_update_pending(pending)) {
    return verify_listing_update_reply(pending, reply_text, keys, at_time, now);
  }
  return verify_pricing_protocol_reply(pending, reply_text, keys, at_time, now);
}

PricingResult<VerifiedPricingReply> verify_pricing_reply(const Pending& pending,
                                                         std::string_view reply_text,
                                                         const TrustedKeySet& keys) {
  return verify_pricing_reply_core(pending, reply_text, keys, false, 0);
}

PricingResult<VerifiedPricingReply> verify_pricing_reply_for_recovery(
    const Pending& pending, std::string_view reply_text, const TrustedKeySet& keys,
    std::uint64_t now) {
  return verify_pricing_reply_core(pending, reply_text, keys, true, now);
}

bool matches_pending_identity(const Pending& pending, const VerifiedPricingReply& reply) {
  if (is_listing_update_pending(pending)) {
    return matches_listing_update_identity(pending, reply.value);
  }
  return matches_pricing_identity(pending, reply);
}

}  // namespace bw
