/*
 * Connects a cycle to its nonce store, Apply and reconciliation through the pointers the road was
 * built with. A null pointer means something different in each step: readying succeeds with
 * nothing done, applying is refused as an invalid request, and reconciling returns no sentence so
 * that the resume goes on.
 */
#include "app/pricing/automatic/cycle_road.h"

#include "app/pricing/automatic/cycle_apply.h"
#include "app/pricing/automatic/cycle_reconcile.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/nonce_store/nonce_store_cache.h"
#include "profile/operations/send_pacing/paced_sends.h"

namespace bw {

StorageStatus CycleRoad::ready_nonce_store(ProfileHandle& handle) const {
  if (market_ == nullptr) return Ok<StorageError>();
  return ready_provider_nonce_store(handle, *market_);
}

PricingStepResult<std::string> CycleRoad::quote_and_apply(ProfileHandle& handle, const CycleRequest& request) const {
  if (apply_ == nullptr) return Err{PricingStepFailure::of(StorageError{StorageErrorKind::InvalidRequest})};
  return quote_and_apply_cycle(handle, *apply_, request);
}

PricingStepResult<std::optional<std::string>> CycleRoad::reconcile(ProfileHandle& handle, const std::string& cycle_id,
                                                                   std::uint32_t cadence, std::int64_t now) const {
  if (reconcile_ == nullptr) return std::optional<std::string>();
  return reconcile_listing_state(handle, *reconcile_, cycle_id, cadence, now);
}

StorageStatus ready_provider_nonce_store(ProfileHandle& handle, const MarketplaceAccess& market) {
  const auto path = admitted_nonce_store(market);
  // No admitted store counts as success, so it does not stop the cycle.
  if (!path) return Ok<StorageError>();
  BW_TRY(auto selected, read_selected_credentials(handle, market.credentials));
  BW_TRY_STATUS(attach_keyed_nonce_store(handle, *path, selected, market.nonce_services));
  // Attaching has to come first: the recheck dereferences selected_key and relies on the attach
  // having filled it.
  BW_TRY_STATUS_AS(storage_error, recheck_nonce_store_binding(*handle.nonce_stores().selected_key));
  return Ok<StorageError>();
}

}  // namespace bw
