#pragma once
// The check of the answer to a recover request of either protocol: the two
// records must belong to the same protocol, whose own linkage and tombstone
// apply. No time is taken.

#include <string_view>

#include "core/pricing/pending.h"
#include "core/protocol/pricing_failure.h"
#include "core/protocol/trusted_keys.h"
#include "core/protocol/verified_reply.h"

namespace bw {

// First proves that `recover` names `original`, then checks the reply.
PricingResult<VerifiedPricingReply> verify_recovery_reply(const Pending& recover,
                                                          const Pending& original,
                                                          std::string_view reply_text,
                                                          const TrustedKeySet& keys);

}  // namespace bw
