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
#include "core/listing/listing_snapshot.h"
#include "core/util/pacing_clock.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/operations/credentials/profile_secrets.h"

namespace bw {

struct AutomaticPricingParts {
  PrepareProviderContext prepare_context;
  std::function<SignedServiceClient*()> session_client;
  // The held listing snapshot a rig's context was prepared from.
  std::function<std::optional<ListingSnapshot>(const std::string& rig_id, const std::string& currency)>
      listing_snapshot;
  // Why a rig's context could not be prepared; none when unknown.
  std::function<std::optional<std::uint8_t>(const std::string& rig_id, const std::string& currency)>
      preparation_reason;
  // One paced MRR account probe of the selected credentials.
  std::function<StorageResult<bool>(const std::string& provider_userid)> validate_identity;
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
