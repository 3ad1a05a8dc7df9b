#pragma once
// The pricing-protocol side of the fake service: challenges and
// recommendations decided from a script, and recoveries answered with the
// recorded reply or the tombstone. The service learns a rig's binding from
// the challenge (the rig members of its payload, the policy digest of its
// policy) and the session's members from the scenario, as the real service
// knows them from the account session.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/protocol/binding.h"
#include "testing/fake_service/fake_service.h"

namespace bw::testing {

// One scripted answer to a "pricing_recommend".
struct PricingDecision {
  std::string decision = "price";  // price, hold, denied, unavailable, insufficient_data
  std::string reason = "within_policy";
  std::string candidate_price = "0.00012";  // sent for "price" only
  std::string market_snapshot_id = std::string(64, '5');
  Json pricing_context = Json{{"scope", "single_rig"}};
};

// The four economics digests of the service's economics head.
struct PricingEconomicsHead {
  std::string economics_reference = std::string(64, '1');
  std::string effective_settings_digest = std::string(64, '2');
  std::string commercial_policy_digest = std::string(64, '3');
  std::string fx_reference = std::string(64, '4');
};

struct PricingScenario {
  // account_id, client_id, session_id, activation_epoch, startup_nonce,
  // grant_id, provider and provider_userid are taken from here; the rig
  // members come from each challenge.
  Binding session;
  PricingEconomicsHead economics;
  // Used once the queued decisions are spent.
  PricingDecision default_decision;
};

class FakePricingService {
 public:
  // Installs the responders of "pricing_challenge", "pricing_recommend" and
  // "pricing_recover" on `service`. Their state is shared with the
  // responders, so it lives as long as either.
  FakePricingService(FakeService& service, PricingScenario scenario);

  // The decision of the next recommendation (queued in order).
  void decide_next(PricingDecision decision);
  // The economics head later recommendations name (a test aligns it with
  // the fake economics service's head for a rig).
  void set_economics(PricingEconomicsHead head);
  // The binding the service built for a challenge it issued.
  std::optional<Binding> challenge_binding(std::string_view challenge_id) const;

 private:
  struct State {
    mutable std::mutex mutex;
    PricingScenario scenario;
    std::deque<PricingDecision> decisions;
    std::map<std::string, Binding, std::less<>> challenges;
    std::uint64_t issued = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace bw::testing
