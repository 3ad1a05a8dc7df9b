/*
 * Walks the policy's complete scope bounds in listed order and returns the first whose context the
 * session prepares with both a client and a signer; later bounds are then not tried.
 */
#include "app/pricing/review/reviewable_rig.h"

#include <string>
#include <utility>

#include "app/pricing/review_support.h"

namespace bw {

std::optional<ReviewableRig> first_reviewable_rig(const AutomationPolicy& policy, PricingSession& session,
                                                  const Clock& clock) {
  for (const RigBounds& bound : list_complete_scope_bounds(policy)) {
    const auto now = clock.unix_seconds();
    // An unreadable clock skips this bound only; the next bound reads it again.
    if (!now) continue;
    const std::string currency(pricing_currency_text(bound.currency));
    auto context = session.prepare_context(bound.rig_id, currency, *now);
    // A context that cannot sign is no better than none.
    if (context && context->client != nullptr && context->signer != nullptr) {
      return ReviewableRig{bound, std::move(*context)};
    }
  }
  return std::nullopt;
}

}  // namespace bw
