#pragma once
// The listing-update side of the fake service: the permit chain (challenge,
// recommendation, permit), the single dispatch claim, the not-sent answers
// and the settlement, as the service holds them per execution. Replies are
// computed from what the requests carry, the way the service recomputes
// every digest itself. It replaces the pricing script's challenge and
// recommend responders on the same fake, so a test uses one or the other.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/listing/listing_authority.h"
#include "core/protocol/binding.h"
#include "testing/fake_service/fake_service.h"
#include "testing/fake_service/pricing_script.h"

namespace bw::testing {

// One scripted answer to a listing "pricing_recommend".
struct ListingDecision {
  std::string decision = "recommend";  // recommend or hold
  std::string reason = "market:fit";
  std::string market_snapshot_id = std::string(64, 'c');
};

struct ListingScenario {
  // The session members (account, client, session, epoch, startup nonce);
  // the rig members come from each challenge.
  Binding session;
  // As in PricingScenario: the granted session's members, asked per
  // request, and challenges only for an observation the service issued.
  IssuedSessionSource issued_session;
  bool require_issued_context = false;
  PricingEconomicsHead economics;
  // As in PricingScenario: the rig's head the service holds now.
  PricingEconomicsOf economics_of;
  // The pricing protocol's side on the same fake: challenges and
  // recommendations of that protocol are answered there, so one service
  // answers a Review and its Apply. Unset: this side answers every one.
  const FakePricingService* pricing = nullptr;
  std::string booking_reference = std::string(64, 'b');
  // A permit's authority lasts this long, never past its recommendation.
  std::uint64_t permit_lifetime_seconds = 30;
  // When set, a price change outside what the challenge's policy allows is
  // not recommended (a hold with the service's reason), and each settled
  // price change is recorded there for the cooldown and the daily cap.
  std::shared_ptr<const PolicyLimits> limits;
};

// Where the service believes an execution stands.
enum class ListingExecutionState : std::uint8_t {
  Permitted,
  Claimed,
  NotSent,
  Settled,
  NotApplied,
  ObservedAfterUnknown,
};

class FakeListingService {
 public:
  // Installs the responders of "pricing_challenge", "pricing_recommend",
  // "pricing_permit", "pricing_claim", "pricing_claim_recover",
  // "pricing_not_sent", "pricing_settle", "pricing_settlement_recover",
  // "pricing_attempt_not_applied", "pricing_observed_after_unknown" and
  // their two recoveries on `service`.
  FakeListingService(FakeService& service, ListingScenario scenario);

  void decide_next(ListingDecision decision);
  // The next permit request is answered with a signed denial.
  void deny_next_permit(std::string reason = "policy:denied");
  // The next permit's listing authority names this endpoint instead of the
  // listing write's, signed like any other permit.
  void permit_endpoint_next(std::string endpoint);

  std::optional<ListingExecutionState> execution_state(std::string_view execution_id) const;
  // The authority the service permitted for an execution.
  std::optional<PreparedListingAuthorityV2> permitted_authority(
      std::string_view execution_id) const;

  // What a real service keeps between its starts: every execution as it
  // stands, and the count its ids are made from, so that an installation
  // may still close an execution of an earlier start.
  Json saved_state() const;
  // Replaces the executions and the count with a saved state; false, with
  // nothing changed, when the value is not one saved_state made.
  bool restore_state(const Json& saved);
  // The requests whose recorded replies the executions' recoveries send
  // again (claims, settlements, closings).
  std::vector<std::string> recovered_request_ids() const;

 private:
  struct Challenge {
    Binding binding;
    Json operation;
    Json before_snapshot;
    Json shared_pricing;  // null unless the challenge named a shared cohort price
    Json policy;
  };
  struct Recommendation {
    Binding binding;
    PreparedListingAuthorityV2 authority;  // authority_until not yet set
    std::uint64_t expires_at = 0;
    bool recommends = false;
    bool with_economics = false;
    PricingEconomicsHead economics;  // the head it was priced on
    Json shared_pricing;             // carried on from the challenge
  };
  struct Execution {
    Binding binding;
    std::string permit_id;
    PreparedListingAuthorityV2 authority;
    std::string authority_digest;
    ListingExecutionState state = ListingExecutionState::Permitted;
    std::string claim_id;
    std::string claim_request_digest;
    std::string claim_request_id;  // whose recorded reply a claim recovery returns
    std::string settle_request_id;  // the same for a settlement recovery
    std::string closing_request_id;  // the attempt-not-applied or observed-after-unknown request
  };
  struct State {
    mutable std::mutex mutex;
    ListingScenario scenario;
    std::deque<ListingDecision> decisions;
    std::deque<std::string> permit_denials;
    std::deque<std::string> permit_endpoints;
    std::map<std::string, Challenge, std::less<>> challenges;
    std::map<std::string, Recommendation, std::less<>> recommendations;
    std::map<std::string, Execution, std::less<>> executions;
    std::uint64_t issued = 0;

    std::string next_id(std::string_view prefix);
  };
  // The responders, by the part of an execution's life they answer.
  static void answer_permit_chain(FakeService& service, std::shared_ptr<State> state);
  static void answer_recoveries(FakeService& service, std::shared_ptr<State> state);
  static void answer_closings(FakeService& service, std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace bw::testing
