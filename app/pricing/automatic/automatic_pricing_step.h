#pragma once
// The tick's automatic pricing step assembled from what the worker holds
// for the open profile: the account session (its provider contexts and
// signed client), the held listing snapshots, the marketplace side of the
// Apply road and the stores' clocks. Each step builds its Apply and
// reconciliation parts from the session as it is at that moment; without a
// session client nothing is signed, and without the marketplace side a
// priced cycle stays open for a later step. The step is stopped by the
// worker's shutdown flag; the back-off is kept for the open profile, so an
// open cycle whose resume keeps failing is retried after the reply's
// Retry-After, else after 10 s doubling up to 300 s, never on every tick.

#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "app/pricing/pricing_step_result.h"
#include "profile/nonce_store/nonce_store_binding.h"
#include "profile/open_profile/credentials/credential_reader.h"

namespace bw {

class Clock;
class JournalRotationRetry;
struct MarketplaceAccess;
class PricingAccount;
class ProfileHandle;
class RandomSource;
class RecoveryBackoff;

struct AutomaticPricingParts {
  // The rigs' contexts and held listings, the session's client and the
  // paced MRR probe of the selected credentials; none: nothing is priced.
  PricingAccount* account = nullptr;
  CredentialReader credentials;
  // Readies the selected key's nonce store before a cycle starts; none:
  // nothing is readied, written or read back.
  const MarketplaceAccess* access = nullptr;
  std::optional<NonceStoreBinding> journal_binding;
  const Clock* pacing_clock = nullptr;
  const Clock* clock = nullptr;
  RandomSource* random = nullptr;
  JournalRotationRetry* rotation_retry = nullptr;  // none: a failing rotation is tried on every step
};

class AutomaticPricingStep {
 public:
  // The parts' referents and `backoff` must outlive the step.
  AutomaticPricingStep(AutomaticPricingParts parts, RecoveryBackoff& backoff)
      : parts_(std::move(parts)), backoff_(&backoff) {}

  PricingStepResult<std::optional<std::string>> operator()(ProfileHandle& handle,
                                                           const std::atomic<bool>& shutdown) const;

 private:
  AutomaticPricingParts parts_;
  RecoveryBackoff* backoff_;
};

}  // namespace bw
