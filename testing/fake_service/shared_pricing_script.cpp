/*
 * Turns an accepted pricing challenge into a signed cohort recommendation. The responder finds the
 * challenge's binding and recorded payload, settles one price for the cohort, and writes it into a
 * quote for each member, or answers with a hold that has no quotes. The setters change a State
 * behind one mutex, which the responder holds from reading the decision until the reply is built,
 * so one reply reflects one set of settings.
 */
#include "testing/fake_service/shared_pricing_script.h"

#include <optional>
#include <utility>
#include <vector>

#include "core/json/json_values.h"
#include "core/pricing/shared_cohort.h"
#include "core/protocol/pricing_policy.h"
#include "core/protocol/service_identity.h"

namespace bw::testing {
namespace {

std::optional<Json> parse(std::string_view text) {
  // With exceptions turned off, bad text comes back as a discarded value, which becomes an empty
  // result here.
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The payload of the accepted pricing challenge whose reply issued
// `challenge_id`. The listing update's challenges share the operation name
// and number their ids alike, so they are skipped by protocol.
std::optional<Json> challenge_payload(const FakeService& fake, std::string_view challenge_id) {
  for (const ServiceLogEntry& entry : fake.accepted("pricing_challenge")) {
    auto request = parse(entry.body);
    if (!request) continue;
    const std::string* protocol = text_member(*request, "protocol");
    if (protocol == nullptr || *protocol != kPricingProtocol) continue;
    // The challenge id appears in the fake's reply, not in the request, so each logged request is
    // paired with its recorded reply through the request id.
    auto reply_text = fake.recorded_reply("pricing_challenge", entry.request_id);
    if (!reply_text) continue;
    auto reply = parse(*reply_text);
    if (!reply) continue;
    const std::string* issued = text_member(*reply, "challenge_id");
    if (issued == nullptr || *issued != challenge_id) continue;
    const Json* payload = find_member(*request, "payload");
    // The id has matched by now, so a missing payload ends the search instead of moving on to
    // other entries.
    if (payload == nullptr) return std::nullopt;
    return *payload;
  }
  return std::nullopt;
}

Json member_quote(const Json& member, const std::string& common, const PricingEconomicsHead& head) {
  Json quote = Json::object();
  for (const char* name : {"rig_id", "generation", "proof_id", "currency"}) quote[name] = member.at(name);
  // If no digest can be made, the quote carries an empty string and is still sent.
  quote["policy_digest"] = pricing_domain_digest("policy", member.at("policy")).value_or(std::string());
  quote["strategy_revision"] = "shared-usd-day-controls-v1";
  quote["strategy_digest"] = std::string(64, '6');
  quote["qualification_id"] = std::string(64, '7');
  quote["pricing_context_digest"] = std::string(64, '8');
  quote["market_snapshot_id"] = std::string(64, '5');
  quote["recommended_native_price"] = common;
  quote["common_native_price"] = common;
  // The normalized values are fixed and do not follow `common`; a changed candidate shows only in
  // the two native prices.
  quote["normalized_lower"] = "1.5";
  quote["normalized_upper"] = "9";
  quote["normalized_candidate"] = "4";
  quote["evidence_until"] = 1;
  quote["economics_reference"] = head.economics_reference;
  quote["effective_settings_digest"] = head.effective_settings_digest;
  quote["commercial_policy_digest"] = head.commercial_policy_digest;
  quote["fx_reference"] = head.fx_reference;
  return quote;
}

}  // namespace

FakeSharedPricing::FakeSharedPricing(FakeService& service, const FakePricingService& pricing,
                                     PricingEconomicsHead economics)
    : state_(std::make_shared<State>()) {
  state_->economics = std::move(economics);
  std::shared_ptr<State> state = state_;
  // Kept as a plain pointer, so the pricing service must outlive every use of this responder; only
  // the state is kept alive by the capture.
  const FakePricingService* challenges = &pricing;
  responder_ = [state, challenges](const ServiceCall& call, FakeService& fake) {
    const std::string* challenge_id = nullptr;
    if (const Json* payload = find_member(call.request, "payload")) challenge_id = text_member(*payload, "challenge_id");
    if (challenge_id == nullptr) return ServiceAnswer::refusal(400, "control_request_malformed");
    auto binding = challenges->challenge_binding(*challenge_id);
    auto challenge = challenge_payload(fake, *challenge_id);
    if (!binding || !challenge) return ServiceAnswer::refusal(409, "control_challenge_unknown");
    // Refused, not thrown on: the fake answers on a server thread.
    const Json* cohort_members = find_member(*challenge, "cohort_members");
    const Json* cohort_digest = find_member(*challenge, "cohort_digest");
    if (cohort_members == nullptr || !cohort_members->is_array() || cohort_digest == nullptr) {
      return ServiceAnswer::refusal(400, "control_request_malformed");
    }
    // Held until the reply is returned, including while `heads` is called. The mutex is not
    // recursive, so a `heads` function must not call this object's setters, or it would deadlock.
    std::lock_guard<std::mutex> lock(state->mutex);
    // Works on a copy: moving the candidate or turning the answer into a hold affects this reply
    // only, and the next request starts again from what was set.
    SharedPricingDecision decision = state->decision;
    if (decision.decision == "price" && state->limits) {
      std::optional<PriceWindow> window;
      std::vector<Fixed18> listed;
      for (const Json& member : *cohort_members) {
        const std::string* rig_id = text_member(member, "rig_id");
        const std::string* currency = text_member(member, "currency");
        const Json* policy = find_member(member, "policy");
        if (rig_id == nullptr || currency == nullptr || policy == nullptr) {
          return ServiceAnswer::refusal(400, "control_request_malformed");
        }
        const PriceWindow own = policy_window(*state->limits, *policy,
                                              issued_listing(fake, binding->context_id, *rig_id), *currency, call.now);
        // The first member's window starts the common one, and each later member's window is
        // combined with it. An empty cohort leaves it unset.
        window = window ? common_window(*window, own) : own;
        listed.push_back(own.listed);
      }
      // The common price is held as too small a change only when no member
      // would change: a member already at it is written at it again with
      // the others.
      std::string hold;
      std::optional<std::string> within;
      if (window) {
        for (const Fixed18 price : listed) {
          // Each try keeps the common bounds and swaps in one member's listed price. If the first
          // member gives "local_hysteresis" and the second gives a price, the loop stops with that
          // price and both members are quoted at it. A different hold reason ends the loop at
          // once.
          PriceWindow member_window = *window;
          member_window.listed = price;
          within = price_within(member_window, decision.common_candidate, hold);
          if (within || hold != "local_hysteresis") break;
        }
      }
      if (within) {
        decision.common_candidate = std::move(*within);
      } else {
        decision.decision = "hold";
        // With an empty cohort no try is made, `hold` stays empty, and the reason is
        // "empty_feasible_interval".
        decision.reason = hold.empty() ? "empty_feasible_interval" : hold;
      }
    }
    // The recommendation itself names the challenge rig's head.
    PricingEconomicsHead head = state->economics;
    // When `heads` has nothing for the challenge's rig, the construction head stands. Heads set by
    // quote_economics are not looked up here, only for the member quotes below.
    if (state->heads) head = state->heads(binding->rig_id).value_or(head);
    const bool price = decision.decision == "price";
    const Json& members = *cohort_members;

    Json quotes = Json::array();
    if (price) {
      for (const Json& member : members) {
        const std::string rig_id = member.at("rig_id").get<std::string>();
        const auto own = state->by_rig.find(rig_id);
        PricingEconomicsHead quoted = own == state->by_rig.end() ? head : own->second;
        // Falls back to the construction head and not to `head`, which may by now be the challenge
        // rig's own.
        if (own == state->by_rig.end() && state->heads) quoted = state->heads(rig_id).value_or(state->economics);
        quotes.push_back(member_quote(member, decision.common_candidate, quoted));
      }
    }
    // On a hold this is JSON null, and it goes into the context and the reply alike, while the
    // quotes stay an empty array.
    const Json common = price ? Json(decision.common_candidate) : Json();
    Json context = Json::object();
    context["scope"] = "ordered_shared_native_rate_v2";
    context["cohort_digest"] = *cohort_digest;
    context["common_candidate"] = common;
    context["member_quotes"] = quotes;

    Json reply = fake.pricing_reply_frame(call, *binding, "brackenway_pricing_recommendation");
    reply["purpose"] = std::string(kSharedCohortRecommendationPurpose);
    reply["expires_at"] = call.now + decision.quote_seconds;
    reply["challenge_id"] = *challenge_id;
    // The listing update's permit names the recommendation by this id.
    reply["recommendation_id"] = "recommendation-for-" + *challenge_id;
    reply["decision"] = decision.decision;
    reply["reason"] = decision.reason;
    reply["candidate_price"] = common;
    reply["market_snapshot_id"] = price ? Json(std::string(64, '5')) : Json();
    reply["pricing_context"] = context;
    // Digested from the finished context, so anything added to `context` must be set before this
    // line, or the digest would not cover it.
    reply["pricing_context_digest"] = pricing_domain_digest("context", context).value_or(std::string());
    reply["economics_reference"] = price ? Json(head.economics_reference) : Json();
    reply["effective_settings_digest"] = price ? Json(head.effective_settings_digest) : Json();
    reply["commercial_policy_digest"] = price ? Json(head.commercial_policy_digest) : Json();
    reply["fx_reference"] = price ? Json(head.fx_reference) : Json();
    // Drops only the top-level copies; the pricing context still carries the cohort digest, the
    // candidate and the quotes.
    if (!decision.omit_shared_members) {
      reply["cohort_members"] = members;
      reply["cohort_digest"] = *cohort_digest;
      reply["common_candidate"] = common;
      reply["member_quotes"] = quotes;
    }
    return ServiceAnswer::signed_reply(std::move(reply));
  };
  // Passed without a move because responder() hands out the same function later.
  service.on("pricing_recommend", responder_);
}

// Replaces the whole decision. Passing one with only `decision` set to "hold" also puts the
// candidate back to "0.00012" and the quote time back to 120 seconds.
void FakeSharedPricing::decide(SharedPricingDecision decision) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->decision = std::move(decision);
}

// An empty function turns the lookup off again.
void FakeSharedPricing::quote_economics_of(PricingEconomicsOf heads) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->heads = std::move(heads);
}

// A null pointer ends the fitting, and the candidate is then quoted just as decide() gave it.
void FakeSharedPricing::honour(std::shared_ptr<const PolicyLimits> limits) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->limits = std::move(limits);
}

// A second call for the same rig replaces its head. A rig set here keeps it in its quote even when
// `heads` is set as well.
void FakeSharedPricing::quote_economics(const std::string& rig_id, PricingEconomicsHead head) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->by_rig.insert_or_assign(rig_id, std::move(head));
}

}  // namespace bw::testing
