#pragma once
// The shared-rate side of the fake pricing service: a "pricing_recommend"
// responder that answers a challenge naming a cohort in the shared form,
// one common candidate and one member quote per member, in the cohort's
// order. Installed after FakePricingService, whose challenges it answers;
// the cohort is read from the challenge the fake accepted.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "testing/fake_service/fake_service.h"
#include "testing/fake_service/pricing_script.h"

namespace bw::testing {

struct SharedPricingDecision {
  std::string decision = "price";  // "price" carries the common candidate and the quotes
  std::string reason = "within_policy";
  std::string common_candidate = "0.00012";
  // Leaves the shared members out, as a service that ignores the cohort would.
  bool omit_shared_members = false;
  std::uint64_t quote_seconds = 120;
};

class FakeSharedPricing {
 public:
  FakeSharedPricing(FakeService& service, const FakePricingService& pricing, PricingEconomicsHead economics = {});

  void decide(SharedPricingDecision decision);
  // The economics a rig's quote names; other rigs are quoted with the head
  // given at construction.
  void quote_economics(const std::string& rig_id, PricingEconomicsHead head);
  // From now on a rig's quote names the head `heads` gives for it (the
  // rigs set by quote_economics, then the construction head, otherwise).
  void quote_economics_of(PricingEconomicsOf heads);
  // From now on the common candidate is moved into what every member's
  // policy allows from its issued listing (one price must fit them all),
  // or the cycle is a hold with the service's reason.
  void honour(std::shared_ptr<const PolicyLimits> limits);
  // The responder installed for "pricing_recommend", for a pricing side
  // that hands it only its cohort challenges (answer_cohorts_with).
  ServiceResponder responder() const { return responder_; }

 private:
  struct State {
    std::mutex mutex;
    SharedPricingDecision decision;
    PricingEconomicsHead economics;
    std::map<std::string, PricingEconomicsHead, std::less<>> by_rig;
    PricingEconomicsOf heads;
    std::shared_ptr<const PolicyLimits> limits;
  };
  std::shared_ptr<State> state_;
  ServiceResponder responder_;
};

}  // namespace bw::testing
