#pragma once
// The rig a Review without a chosen rig signs for: the first complete
// scope bound of the saved policy whose rig the account session can price
// now (a current signed listing, provider proof and this session's lease,
// with a client to sign). The pricing page asks the same question before
// it offers Review or the refresh that Review needs.

#include <optional>

#include "app/pricing/review/pricing_account.h"
#include "core/util/clock.h"
#include "profile/documents/automation_policy.h"
#include "profile/nonce_store/nonce_store_services.h"

namespace bw {

struct ReviewableRig {
  RigBounds bound;
  PreparedPricingContext context;
};

std::optional<ReviewableRig> first_reviewable_rig(const AutomationPolicy& policy, PricingSession& session,
                                                  const Clock& clock);

}  // namespace bw
