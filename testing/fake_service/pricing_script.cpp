#include "testing/fake_service/pricing_script.h"

#include <utility>

#include "core/protocol/pricing_policy.h"
#include "testing/fake_service/request_members.h"

namespace bw::testing {

std::optional<Binding> rig_binding_of(const Binding& session, const Json& payload) {
  Binding binding = session;
  binding.context_id = text(payload, "context_id");
  binding.observation_digest = text(payload, "observation_digest");
  binding.rig_id = text(payload, "rig_id");
  binding.proof_id = text(payload, "proof_id");
  binding.premium_id = text(payload, "premium_id");
  const Json& generation = member(payload, "generation");
  if (!generation.is_number_unsigned()) return std::nullopt;
  binding.generation = generation.get<std::uint64_t>();
  auto policy = pricing_domain_digest("policy", member(payload, "policy"));
  if (!policy) return std::nullopt;
  binding.policy_digest = std::move(*policy);
  return binding;
}

std::optional<Binding> session_binding(const Binding& fixed, const IssuedSessionSource& issued) {
  if (!issued) return fixed;
  const std::optional<IssuedSession> session = issued();
  if (!session) return std::nullopt;
  Binding binding = fixed;
  binding.account_id = session->account_id;
  binding.client_id = session->client_id;
  binding.session_id = session->session_id;
  binding.activation_epoch = session->activation_epoch;
  binding.startup_nonce = session->startup_nonce;
  return binding;
}

bool issued_context(const FakeService& service, const Binding& binding) {
  for (const ServiceLogEntry& entry : service.accepted("provider_context_collect")) {
    const auto recorded = service.recorded_reply("provider_context_collect", entry.request_id);
    if (!recorded) continue;
    const Json reply = Json::parse(*recorded, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) continue;
    if (text(reply, "context_id") != binding.context_id || text(reply, "context_digest") != binding.observation_digest ||
        text(reply, "account_id") != binding.account_id || text(reply, "session_id") != binding.session_id) {
      continue;
    }
    const Json& scope = member(reply, "scope");
    if (!scope.is_array()) continue;
    for (const Json& rig : scope) {
      if (text(rig, "rig_id") == binding.rig_id) return true;
    }
  }
  return false;
}

ServiceAnswer session_not_issued() { return ServiceAnswer::refusal(403, "control_session_invalid"); }

ServiceAnswer context_not_issued() { return ServiceAnswer::refusal(409, "control_context_not_issued"); }

FakePricingService::FakePricingService(FakeService& service, PricingScenario scenario)
    : state_(std::make_shared<State>()) {
  state_->scenario = std::move(scenario);
  std::shared_ptr<State> state = state_;

  responders_["pricing_challenge"] = [state](const ServiceCall& call, FakeService& fake) {
    const Json& payload = member(call.request, "payload");
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto session = session_binding(state->scenario.session, state->scenario.issued_session);
    if (!session) return session_not_issued();
    auto binding = rig_binding_of(*session, payload);
    if (!binding) return ServiceAnswer::refusal(400, "control_request_malformed");
    binding->currency = text(payload, "currency");
    if (state->scenario.require_issued_context && !issued_context(fake, *binding)) return context_not_issued();
    // Identifiers are opaque ids of at least 16 characters.
    std::string number = std::to_string(++state->issued);
    const std::string challenge_id = "challenge-" + std::string(10 - number.size(), '0') + number;
    state->challenges[challenge_id] = *binding;
    state->policies[challenge_id] = member(payload, "policy");
    if (!member(payload, "cohort_members").is_null()) state->cohort_challenges[challenge_id] = true;
    Json reply = fake.pricing_reply_frame(call, *binding, "brackenway_pricing_challenge");
    reply["challenge_id"] = challenge_id;
    // A shared challenge names its cohort; the reply repeats it.
    for (std::string_view name : {"cohort_members", "cohort_digest"}) {
      const Json& value = member(payload, name);
      if (!value.is_null()) reply[std::string(name)] = value;
    }
    return ServiceAnswer::signed_reply(std::move(reply));
  };

  responders_["pricing_recommend"] = [state](const ServiceCall& call, FakeService& fake) {
    const std::string challenge_id = text(member(call.request, "payload"), "challenge_id");
    ServiceResponder cohorts;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->cohort_challenges.contains(challenge_id)) cohorts = state->cohorts;
    }
    // The shared-rate side reads this side's challenges, so it runs unlocked.
    if (cohorts) return cohorts(call, fake);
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
    if (decision.decision == "price" && state->scenario.limits) {
      const Binding& rig = challenge->second;
      const PriceWindow window =
          policy_window(*state->scenario.limits, state->policies[challenge_id],
                        issued_listing(fake, rig.context_id, rig.rig_id), rig.currency, call.now);
      std::string hold;
      if (auto within = price_within(window, decision.candidate_price, hold)) {
        decision.candidate_price = std::move(*within);
      } else {
        decision.decision = "hold";
        decision.reason = hold;
      }
    }
    const bool price = decision.decision == "price";
    Json reply =
        fake.pricing_reply_frame(call, challenge->second, "brackenway_pricing_recommendation");
    if (state->scenario.recommendation_lifetime_seconds != 0) {
      reply["expires_at"] = call.now + state->scenario.recommendation_lifetime_seconds;
    }
    reply["challenge_id"] = challenge_id;
    reply["decision"] = decision.decision;
    reply["reason"] = decision.reason;
    reply["candidate_price"] = price ? Json(decision.candidate_price) : Json();
    reply["market_snapshot_id"] = price ? Json(decision.market_snapshot_id) : Json();
    reply["pricing_context"] = decision.pricing_context;
    reply["pricing_context_digest"] =
        pricing_domain_digest("context", decision.pricing_context).value_or(std::string());
    // The economics head is named for a price only; otherwise four nulls.
    PricingEconomicsHead head = state->scenario.economics;
    if (state->scenario.economics_of) {
      head = state->scenario.economics_of(challenge->second.rig_id).value_or(head);
    }
    reply["economics_reference"] = price ? Json(head.economics_reference) : Json();
    reply["effective_settings_digest"] = price ? Json(head.effective_settings_digest) : Json();
    reply["commercial_policy_digest"] = price ? Json(head.commercial_policy_digest) : Json();
    reply["fx_reference"] = price ? Json(head.fx_reference) : Json();
    return ServiceAnswer::signed_reply(std::move(reply));
  };

  responders_["pricing_recover"] = FakeService::pricing_recover_responder();
  for (const auto& [name, responder] : responders_) service.on(name, responder);
}

void FakePricingService::answer_cohorts_with(ServiceResponder shared) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->cohorts = std::move(shared);
}

ServiceResponder FakePricingService::responder(std::string_view name) const {
  const auto found = responders_.find(name);
  return found == responders_.end() ? ServiceResponder() : found->second;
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

Json FakePricingService::challenge_policy(std::string_view challenge_id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto found = state_->policies.find(challenge_id);
  return found == state_->policies.end() ? Json() : found->second;
}

}  // namespace bw::testing
