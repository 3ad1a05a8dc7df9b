#include "testing/fake_service/pricing_script.h"

#include <utility>

#include "core/protocol/pricing_policy.h"

namespace bw::testing {
namespace {

const Json& member(const Json& object, std::string_view name) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  const auto found = object.find(name);
  return found == object.end() ? kNull : *found;
}

std::string text(const Json& object, std::string_view name) {
  const Json& value = member(object, name);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// The binding the service holds for the rig a challenge names.
std::optional<Binding> binding_of(const PricingScenario& scenario, const Json& payload) {
  Binding binding = scenario.session;
  binding.context_id = text(payload, "context_id");
  binding.observation_digest = text(payload, "observation_digest");
  binding.rig_id = text(payload, "rig_id");
  binding.proof_id = text(payload, "proof_id");
  binding.premium_id = text(payload, "premium_id");
  binding.currency = text(payload, "currency");
  const Json& generation = member(payload, "generation");
  if (!generation.is_number_unsigned()) return std::nullopt;
  binding.generation = generation.get<std::uint64_t>();
  auto policy = pricing_domain_digest("policy", member(payload, "policy"));
  if (!policy) return std::nullopt;
  binding.policy_digest = std::move(*policy);
  return binding;
}

}  // namespace

FakePricingService::FakePricingService(FakeService& service, PricingScenario scenario)
    : state_(std::make_shared<State>()) {
  state_->scenario = std::move(scenario);
  std::shared_ptr<State> state = state_;

  service.on("pricing_challenge", [state](const ServiceCall& call, FakeService& fake) {
    const Json& payload = member(call.request, "payload");
    std::lock_guard<std::mutex> lock(state->mutex);
    auto binding = binding_of(state->scenario, payload);
    if (!binding) return ServiceAnswer::refusal(400, "control_request_malformed");
    // Identifiers are opaque ids of at least 16 characters.
    std::string number = std::to_string(++state->issued);
    const std::string challenge_id = "challenge-" + std::string(10 - number.size(), '0') + number;
    state->challenges[challenge_id] = *binding;
    Json reply = fake.pricing_reply_frame(call, *binding, "brackenway_pricing_challenge");
    reply["challenge_id"] = challenge_id;
    // A shared challenge names its cohort; the reply repeats it.
    for (std::string_view name : {"cohort_members", "cohort_digest"}) {
      const Json& value = member(payload, name);
      if (!value.is_null()) reply[std::string(name)] = value;
    }
    return ServiceAnswer::signed_reply(std::move(reply));
  });

  service.on("pricing_recommend", [state](const ServiceCall& call, FakeService& fake) {
    const std::string challenge_id = text(member(call.request, "payload"), "challenge_id");
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto challenge = state->challenges.find(challenge_id);
    if (challenge == state->challenges.end()) {
      return ServiceAnswer::refusal(409, "control_challenge_unknown");
    }
    PricingDecision decision = state->scenario.default_decision;
    if (!state->decisions.empty()) {
      decision = std::move(state->decisions.front());
      state->decisions.pop_front();
    }
    const bool price = decision.decision == "price";
    Json reply =
        fake.pricing_reply_frame(call, challenge->second, "brackenway_pricing_recommendation");
    reply["challenge_id"] = challenge_id;
    reply["decision"] = decision.decision;
    reply["reason"] = decision.reason;
    reply["candidate_price"] = price ? Json(decision.candidate_price) : Json();
    reply["market_snapshot_id"] = price ? Json(decision.market_snapshot_id) : Json();
    reply["pricing_context"] = decision.pricing_context;
    reply["pricing_context_digest"] =
        pricing_domain_digest("context", decision.pricing_context).value_or(std::string());
    // The economics head is named for a price only; otherwise four nulls.
    const PricingEconomicsHead& head = state->scenario.economics;
    reply["economics_reference"] = price ? Json(head.economics_reference) : Json();
    reply["effective_settings_digest"] = price ? Json(head.effective_settings_digest) : Json();
    reply["commercial_policy_digest"] = price ? Json(head.commercial_policy_digest) : Json();
    reply["fx_reference"] = price ? Json(head.fx_reference) : Json();
    return ServiceAnswer::signed_reply(std::move(reply));
  });

  service.on("pricing_recover", FakeService::pricing_recover_responder());
}

void FakePricingService::set_economics(PricingEconomicsHead head) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->scenario.economics = std::move(head);
}

void FakePricingService::decide_next(PricingDecision decision) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->decisions.push_back(std::move(decision));
}

std::optional<Binding> FakePricingService::challenge_binding(std::string_view challenge_id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto found = state_->challenges.find(challenge_id);
  if (found == state_->challenges.end()) return std::nullopt;
  return found->second;
}

}  // namespace bw::testing
