#pragma once
// The reconciliation an open automatic cycle runs first when it resumes:
// the one result of the cycle whose outcome is still unknown is finished
// (its execution reconciled, or its unopened permit recovered and closed as
// not sent) and resolved with the SHA-256 of its evidence, and the cycle's
// outcome is described; with every result resolved the cycle is only
// closed. Nothing is ever written to the listing here.

#include <cstdint>
#include <optional>
#include <string>

#include "app/pricing/settling/marketplace_access.h"
#include "app/pricing/automatic/automatic_cycle.h"
#include "app/pricing/retained_exchange.h"
#include "app/pricing/retained_reply_recovery.h"
#include "core/util/clock.h"

namespace bw {

struct CycleReconcileParts {
  // The current account session's signer and client; none while the
  // session is not current, which refuses the reconciliation.
  RecoverySession* session = nullptr;
  const MarketplaceAccess* access = nullptr;
  const Clock* pacing_clock = nullptr;  // dates the history index's safety copy
};

// A sentence once the cycle's outcome is known; none while a shared-rate
// cohort still has members to price (or the cycle has no result yet).
// Inconsistent state, a session that is not current and every failure of
// the reconciliation itself are InvalidRequest; store failures pass on.
PricingStepResult<std::optional<std::string>> reconcile_listing_state(ProfileHandle& handle,
                                                                      const CycleReconcileParts& parts,
                                                                      const std::string& cycle_id,
                                                                      std::uint32_t cadence, std::int64_t now);

}  // namespace bw
