#include "core/dispatch/recovery_dispatch.h"

#include "core/listing_update/listing_recovery.h"
#include "core/pricing/recovery_replies.h"

namespace bw {

PricingResult<VerifiedPricingReply> verify_recovery_reply(const Pending& recover,
                                                          const Pending& original,
                                                          std::string_view reply_text,
                                                          const TrustedKeySet& keys) {
  const bool recover_listing = is_listing_update_pending(recover);
  const bool original_listing = is_listing_update_pending(original);
  if (recover_listing != original_listing) return Err{PricingFailure::Mismatch};
  // Listing-update recoveries have their own linkage and tombstone.
  if (recover_listing) return verify_listing_update_recovery(recover, original, reply_text, keys);
  return verify_pricing_recovery_reply(recover, original, reply_text, keys);
}

}  // namespace bw
