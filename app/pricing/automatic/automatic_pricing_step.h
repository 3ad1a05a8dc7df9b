#pragma once
// The tick's automatic pricing step assembled from what the worker holds
// for the open profile: the account session (its provider contexts and
// signed client), the held listing snapshots, the marketplace side of the
// Apply road and the stores' clocks. Each step builds its Apply and
// reconciliation parts from the session as it is at that moment; without a
// session client nothing is signed, and without the marketplace side a
// priced cycle stays open for a later step.

#include <functional>
#include <optional>
#include <string>

#include "app/pricing/apply/marketplace_access.h"
#include "app/pricing/automatic/tick_automatic_step.h"
#include "app/pricing/review/pricing_account.h"
#include "core/util/pacing_clock.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/operations/credentials/profile_secrets.h"

namespace bw {

struct AutomaticPricingParts {
  // The rigs' contexts and held listings, the session's client and the
  // paced MRR probe of the selected credentials; none: nothing is priced.
  PricingAccount* account = nullptr;
  CredentialReader credentials;
  const MarketplaceAccess* access = nullptr;  // none: nothing is written or read back
  std::optional<NonceStoreBinding> journal_binding;
  ReadyNonceStore ready_nonce_store;
  const PacingClock* pacing_clock = nullptr;
  const WorkerClock* clock = nullptr;
  RandomSource* random = nullptr;
};

// The parts' referents and `backoff` must outlive the callable.
TickAutomaticStep make_automatic_pricing_step(AutomaticPricingParts parts, RecoveryBackoff& backoff);

}  // namespace bw
