#pragma once
// The pricing roads' account side as a test scripts it: each answer comes
// from the fixture's own prepared contexts and listings; an answer left
// unscripted is none (no context, client, listing or reason; the identity
// is not validated).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/pricing/review/pricing_account.h"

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

}  // namespace bw::testing
