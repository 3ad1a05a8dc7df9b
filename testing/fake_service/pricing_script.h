#pragma once
// The pricing-protocol side of the fake service: challenges and
// recommendations decided from a script, and recoveries answered with the
// recorded reply or the tombstone. The service learns a rig's binding from
// the challenge (the rig members of its payload, the policy digest of its
// policy) and the session's members from the scenario, as the real service
// knows them from the account session.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/protocol/binding.h"
#include "testing/fake_service/fake_service.h"
#include "testing/fake_service/policy_limits.h"
#include "testing/fake_service/session_start_script.h"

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

// A rig's economics head as the service holds it now; none while it holds none.
using PricingEconomicsOf = std::function<std::optional<PricingEconomicsHead>(const std::string& rig_id)>;

struct PricingScenario {
  // account_id, client_id, session_id, activation_epoch, startup_nonce,
  // grant_id, provider and provider_userid are taken from here; the rig
  // members come from each challenge.
  Binding session;
  // When set, the account, client, session, epoch and start-up nonce are
  // those of the sign-in the service granted, asked per request; a request
  // before any sign-in is refused.
  IssuedSessionSource issued_session;
  // When true, a challenge must name an observation the service's context
  // side issued to this session for the rig (its context id and digest).
  bool require_issued_context = false;
  PricingEconomicsHead economics;
  // When set, a price names the rig's head the service holds now (the
  // scenario's head while it holds none).
  PricingEconomicsOf economics_of;
  // Used once the queued decisions are spent.
  PricingDecision default_decision;
  // How long a recommendation may be acted on; 0: the service's reply
  // lifetime.
  std::uint64_t recommendation_lifetime_seconds = 0;
  // When set, a "price" decision's candidate is moved into what the
  // challenge's policy allows from the rig's issued listing, or becomes a
  // hold with the service's reason, as the real service prices. Unset: the
  // scripted candidate as it is.
  std::shared_ptr<const PolicyLimits> limits;
};

// The session members a reply names: `fixed`, or with `issued` set the
// granted session's (none before a sign-in).
std::optional<Binding> session_binding(const Binding& fixed, const IssuedSessionSource& issued);

// Whether `service` answered a context collect of this session with an
// observation of `rig_id` carrying this context id and digest.
bool issued_context(const FakeService& service, const Binding& binding);

// The binding the service holds for the rig a challenge names: the session's
// members with the challenge's rig scope, generation and policy digest;
// nothing for a malformed generation or policy. The currency stays the
// session's (a pricing challenge names its own).
std::optional<Binding> rig_binding_of(const Binding& session, const Json& payload);

// The refusals of a request outside what the service issued.
ServiceAnswer session_not_issued();
ServiceAnswer context_not_issued();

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
  // The policy document a challenge carried (null for an unknown one).
  Json challenge_policy(std::string_view challenge_id) const;
  // The responder installed under `name` ("pricing_challenge",
  // "pricing_recommend" or "pricing_recover"), for a service that routes
  // one path between protocols.
  ServiceResponder responder(std::string_view name) const;
  // From now on a recommendation for a challenge that named a cohort is
  // answered by `shared` (the shared-rate side), the others here, so one
  // service answers single-rig Reviews and an automatic cycle's cohort.
  void answer_cohorts_with(ServiceResponder shared);

 private:
  struct State {
    mutable std::mutex mutex;
    PricingScenario scenario;
    std::deque<PricingDecision> decisions;
    std::map<std::string, Binding, std::less<>> challenges;
    std::map<std::string, bool, std::less<>> cohort_challenges;
    std::map<std::string, Json, std::less<>> policies;  // by challenge
    ServiceResponder cohorts;
    std::uint64_t issued = 0;
  };
  std::shared_ptr<State> state_;
  std::map<std::string, ServiceResponder, std::less<>> responders_;
};

}  // namespace bw::testing
