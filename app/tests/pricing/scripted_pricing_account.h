#pragma once
// The pricing roads' account side as a test scripts it: each answer comes
// from the fixture's own prepared contexts and listings; an answer left
// unscripted is none (no context, client, listing or reason; the identity
// is not validated).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/pricing/review/pricing_account.h"
#include "app/pricing/review/signed_review.h"
#include "profile/open_profile/load/verified_profile_load.h"

namespace bw::testing {

class ScriptedPricingAccount final : public PricingAccount {
 public:
  std::function<std::optional<PreparedPricingContext>(const std::string&, const std::string&, std::uint64_t)>
      context;
  std::function<SignedServiceClient*()> client;
  std::function<std::optional<ListingSnapshot>(const std::string&, const std::string&)> listing;
  std::function<std::optional<std::uint8_t>(const std::string&, const std::string&)> reason;
  std::function<StorageResult<bool>(const std::string&)> identity;

  std::optional<PreparedPricingContext> prepare_context(const std::string& rig_id, const std::string& currency,
                                                        std::uint64_t now) override {
    return context ? context(rig_id, currency, now) : std::nullopt;
  }
  SignedServiceClient* session_client() override { return client ? client() : nullptr; }
  std::optional<ListingSnapshot> listing_snapshot(const std::string& rig_id, const std::string& currency) override {
    return listing ? listing(rig_id, currency) : std::nullopt;
  }
  std::optional<std::uint8_t> preparation_reason(const std::string& rig_id, const std::string& currency) override {
    return reason ? reason(rig_id, currency) : std::nullopt;
  }
  StorageResult<bool> validate_identity(const std::string& provider_userid) override {
    if (!identity) return false;
    return identity(provider_userid);
  }
};

// The reconciliation of an open execution as a test scripts it: the
// Review's own gate is checked against each answer (a sentence, none, a
// store failure).
using ReconcileScript = std::function<PricingStepResult<std::string>(ProfileHandle&)>;
class ScriptedReconciler final : public OpenExecutionReconciler {
 public:
  explicit ScriptedReconciler(ReconcileScript script = {}) : script_(std::move(script)) {}
  PricingStepResult<std::string> reconcile(ProfileHandle& handle) override { return script_(handle); }

 private:
  ReconcileScript script_;
};

// The reconciler of `script`, or none when there is no script.
inline OpenExecutionReconciler* reconciler_of(std::optional<ScriptedReconciler>& holder,
                                              const ReconcileScript& script) {
  if (!script) return nullptr;
  return &holder.emplace(script);
}

}  // namespace bw::testing
