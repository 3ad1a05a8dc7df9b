#pragma once
// The steps of an automatic cycle that go past its own records: the
// provider nonce store readied before a cycle exists, the quote and Apply
// of a priced recommendation, and the reconciliation of an unknown provider
// outcome when an open cycle resumes. The worker's road takes each from the
// parts it is given; without them the step does nothing. Two steps are
// virtual for the tests alone: they fail the reconciliation with a store
// failure and stop a cycle while its store is readied, which no fake
// server can.

#include <cstdint>
#include <optional>
#include <string>

#include "app/pricing/settling/marketplace_access.h"
#include "app/pricing/retained_exchange.h"

namespace bw {

struct CycleApplyParts;      // cycle_apply.h
struct CycleReconcileParts;  // reconciliation/cycle_reconcile.h

// What the cycle's neighbours do once it holds a signed recommendation.
struct CycleRequest {
  std::string cycle_id;
  std::string request_id;  // the stored recommendation's request
  std::uint32_t cadence = 0;
};

class CycleRoad {
 public:
  // Nothing to ready, apply or reconcile.
  CycleRoad() = default;
  // Each part may be null; the referents must outlive the road.
  CycleRoad(const MarketplaceAccess* market, const CycleApplyParts* apply, const CycleReconcileParts* reconcile)
      : market_(market), apply_(apply), reconcile_(reconcile) {}
  virtual ~CycleRoad() = default;

  // The provider nonce store made ready for the profile's credentials;
  // without the marketplace nothing is readied.
  virtual StorageStatus ready_nonce_store(ProfileHandle& handle) const;

  // Whether a priced cycle is quoted and applied. Without, it stays open,
  // and a fresh cycle does not wait for the pacing of a write it cannot make.
  bool applies() const { return apply_ != nullptr; }

  // The sentence of the priced cycle's quote and Apply, or its failure; the
  // cycle stays open when it fails.
  PricingStepResult<std::string> quote_and_apply(ProfileHandle& handle, const CycleRequest& request) const;

  // Before anything else of a resume: a sentence when it settled the cycle,
  // none when the resume goes on (always none without the parts).
  virtual PricingStepResult<std::optional<std::string>> reconcile(ProfileHandle& handle, const std::string& cycle_id,
                                                                  std::uint32_t cadence, std::int64_t now) const;

 private:
  const MarketplaceAccess* market_ = nullptr;
  const CycleApplyParts* apply_ = nullptr;
  const CycleReconcileParts* reconcile_ = nullptr;
};

// Readies the provider nonce store before an automatic cycle starts: the
// selected key's store is opened (created when absent) and kept in the
// handle, reused while it serves the same path and key, and its binding
// checked again. Without an admitted store nothing is readied.
StorageStatus ready_provider_nonce_store(ProfileHandle& handle, const MarketplaceAccess& market);

}  // namespace bw
