/*
 * Points at a cycle's stored documents without copying them; a request that has no reply yields
 * two null pointers.
 */
#include "profile/open_profile/mutation/pending_pricing_request.h"

namespace bw {

CyclePricingExchange pending_pricing_request_of(const AutomationCycle& cycle) {
  CyclePricingExchange out;
  if (cycle.recommendation_reply) {
    out.reply = &cycle.recommendation_reply->document;
    if (cycle.recommendation_request) out.request = &cycle.recommendation_request->document;
  }
  return out;
}

}  // namespace bw
