#include "testing/fake_service/listing_script.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/json/json_values.h"
#include "core/listing/authority_rebuild.h"
#include "core/listing/listing_change.h"
#include "core/listing/listing_digest.h"
#include "core/listing/listing_operation.h"
#include "core/listing/listing_snapshot.h"
#include "core/listing_update/permit_authority.h"
#include "core/listing_update/stage_names.h"
#include "core/pricing/price_movement.h"
#include "core/protocol/pricing_policy.h"
#include "core/util/sha.h"
#include "testing/fake_service/request_members.h"

namespace bw::testing {
namespace {

const Json& payload_of(const ServiceCall& call) { return member(call.request, "payload"); }

ServiceAnswer malformed() { return ServiceAnswer::refusal(400, "control_request_malformed"); }
ServiceAnswer conflict(std::string code) { return ServiceAnswer::refusal(409, std::move(code)); }

// The exact reply recorded for `request_id`, sent again without recording
// it once more; a conflict with `unknown` when nothing was recorded.
ServiceAnswer recorded_answer(const FakeService& fake, std::string_view request_id, std::string unknown) {
  auto reply = fake.recorded_reply(request_id);
  if (!reply) return conflict(std::move(unknown));
  return ServiceAnswer::exact(std::move(*reply));
}

// The execution a closing request names, claimed by the same claim and
// authority (or already closed as `closed_as`, for a resend); null with
// `refusal` set to the service's conflict otherwise.
template <class Executions>
typename Executions::value_type* claimed_execution(Executions& executions, const Json& payload,
                                                   ListingExecutionState closed_as,
                                                   std::optional<ServiceAnswer>& refusal) {
  const auto found = executions.find(text(payload, "execution_id"));
  if (found == executions.end()) {
    refusal = conflict("control_execution_unknown");
    return nullptr;
  }
  const auto& execution = found->second;
  if (execution.state != ListingExecutionState::Claimed && execution.state != closed_as) {
    refusal = conflict("control_listing_not_claimed");
    return nullptr;
  }
  if (text(payload, "claim_id") != execution.claim_id ||
      text(payload, "listing_authority_digest") != execution.authority_digest) {
    refusal = conflict("control_claim_mismatch");
    return nullptr;
  }
  return &*found;
}

std::optional<Binding> binding_of(const Binding& session, const Json& payload) {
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

// The members of every listing reply: the frame, the session's members and
// the rig's scope; `full` adds the rest of the binding the permit chain
// repeats. Listing replies carry neither grant nor currency.
Json listing_frame(const ServiceCall& call, const FakeService& fake, const Binding& binding,
                   std::string_view typ, bool full) {
  Json reply = fake.reply_frame(call, typ);
  reply["protocol"] = std::string(kListingUpdateProtocol);
  reply["account_id"] = binding.account_id;
  reply["client_id"] = binding.client_id;
  reply["session_id"] = binding.session_id;
  reply["activation_epoch"] = binding.activation_epoch;
  reply["startup_nonce"] = binding.startup_nonce;
  reply["provider"] = binding.provider;
  reply["rig_id"] = binding.rig_id;
  reply["generation"] = binding.generation;
  if (full) {
    reply["provider_userid"] = binding.provider_userid;
    reply["proof_id"] = binding.proof_id;
    reply["premium_id"] = binding.premium_id;
    reply["context_id"] = binding.context_id;
    reply["observation_digest"] = binding.observation_digest;
    reply["policy_digest"] = binding.policy_digest;
  }
  return reply;
}

Json fingerprint_value(const PreparedListingAuthorityV2& authority) {
  return authority.paid_rental_fingerprint_digest
             ? Json(*authority.paid_rental_fingerprint_digest)
             : Json(nullptr);
}

// The digests of the write, as the challenge and recommendation state them.
bool add_write_digests(Json& reply, const PreparedListingAuthorityV2& authority) {
  auto operation_digest = listing_operation_digest(authority.operation);
  if (!operation_digest) return false;
  reply["operation_digest"] = *operation_digest;
  reply["before_snapshot_digest"] = authority.before_snapshot_digest;
  reply["paid_rental_fingerprint_digest"] = fingerprint_value(authority);
  reply["item_digest"] = authority.item_digest;
  reply["body_digest"] = authority.body_digest;
  return true;
}

// The MRR body and its first item, made from the authority.
bool add_provider_write(Json& reply, const PreparedListingAuthorityV2& authority) {
  auto change = prepare_listing_update(authority);
  if (!change) return false;
  auto body = encode_mrr_rig_update_body(*change);
  if (!body) return false;
  reply["provider_item"] = provider_item_value(*change);
  reply["provider_body"] = *body;
  return true;
}

void add_economics(Json& reply, const PricingEconomicsHead& head) {
  reply["economics_reference"] = head.economics_reference;
  reply["effective_settings_digest"] = head.effective_settings_digest;
  reply["commercial_policy_digest"] = head.commercial_policy_digest;
  reply["fx_reference"] = head.fx_reference;
}

void add_no_economics(Json& reply) {
  for (std::string_view name : {"economics_reference", "effective_settings_digest",
                                "commercial_policy_digest", "fx_reference"}) {
    reply[std::string(name)] = nullptr;
  }
}

}  // namespace

std::string FakeListingService::State::next_id(std::string_view prefix) {
  std::string number = std::to_string(++issued);
  return std::string(prefix) + "-" + std::string(number.size() < 10 ? 10 - number.size() : 0, '0') +
         number;
}

// Why the policy does not allow `price` for the challenge's rig; empty when
// it does.
static std::string outside_policy(const PolicyLimits& limits, const Json& policy, const Binding& binding,
                                  const ListingOperation& operation, const FakeService& fake, std::uint64_t now) {
  // Listing bindings carry no currency; the operation names it.
  const PriceWindow window = policy_window(limits, policy, issued_listing(fake, binding.context_id, binding.rig_id),
                                           operation.currency, now);
  if (!window.hold.empty()) return window.hold;
  const auto units = price_units(operation.price);
  if (!units || *units < window.lower || *units > window.upper) return "empty_feasible_interval";
  return {};
}

FakeListingService::FakeListingService(FakeService& service, ListingScenario scenario)
    : state_(std::make_shared<State>()) {
  state_->scenario = std::move(scenario);
  std::shared_ptr<State> state = state_;

  // The pricing protocol's own challenges and recommendations, where that
  // side shares the fake.
  const auto other_protocol = [state](std::string_view name, const ServiceCall& call) -> ServiceResponder {
    if (state->scenario.pricing == nullptr || text(call.request, "protocol") == kListingUpdateProtocol) return {};
    return state->scenario.pricing->responder(name);
  };

  service.on(kOpChallenge, [state, other_protocol](const ServiceCall& call, FakeService& fake) {
    if (const ServiceResponder pricing = other_protocol(kOpChallenge, call)) return pricing(call, fake);
    const Json& payload = payload_of(call);
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto session = session_binding(state->scenario.session, state->scenario.issued_session);
    if (!session) return session_not_issued();
    auto binding = binding_of(*session, payload);
    if (!binding) return malformed();
    if (state->scenario.require_issued_context && !issued_context(fake, *binding)) return context_not_issued();
    auto authority =
        rebuild_listing_authority(member(payload, "operation"), member(payload, "before_snapshot"));
    if (!authority) return malformed();
    const std::string challenge_id = state->next_id("challenge");
    state->challenges[challenge_id] =
        Challenge{*binding, member(payload, "operation"), member(payload, "before_snapshot"),
                  member(payload, "shared_pricing"), member(payload, "policy")};
    Json reply = listing_frame(call, fake, *binding, kTypChallenge, true);
    reply["request_intent"] = call.request_digest;
    reply["purpose"] = std::string(kPurposeChallenge);
    reply["challenge_id"] = challenge_id;
    reply["booking_reference"] = state->scenario.booking_reference;
    reply["operation"] = member(payload, "operation");
    reply["before_snapshot"] = member(payload, "before_snapshot");
    if (!add_write_digests(reply, *authority)) return malformed();
    if (const Json& shared = member(payload, "shared_pricing"); !shared.is_null()) {
      reply["shared_pricing"] = shared;
    }
    return ServiceAnswer::signed_reply(std::move(reply));
  });

  service.on(kOpRecommend, [state, other_protocol](const ServiceCall& call, FakeService& fake) {
    if (const ServiceResponder pricing = other_protocol(kOpRecommend, call)) return pricing(call, fake);
    const std::string challenge_id = text(payload_of(call), "challenge_id");
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto challenge = state->challenges.find(challenge_id);
    if (challenge == state->challenges.end()) return conflict("control_challenge_unknown");
    auto authority =
        rebuild_listing_authority(challenge->second.operation, challenge->second.before_snapshot);
    if (!authority) return malformed();
    ListingDecision decision;
    if (!state->decisions.empty()) {
      decision = std::move(state->decisions.front());
      state->decisions.pop_front();
    }
    const bool settings_only = authority->operation.kind == ListingOperationKind::ListingSettings;
    const Binding& binding = challenge->second.binding;
    if (decision.decision == "recommend" && !settings_only && state->scenario.limits) {
      const std::string reason = outside_policy(*state->scenario.limits, challenge->second.policy, binding,
                                                authority->operation, fake, call.now);
      if (!reason.empty()) {
        decision.decision = "hold";
        decision.reason = reason;
      }
    }
    const bool recommends = decision.decision == "recommend";
    Json reply = listing_frame(call, fake, binding, kTypRecommendation, true);
    reply["request_intent"] = call.request_digest;
    reply["purpose"] = std::string(kPurposeRecommendation);
    reply["challenge_id"] = challenge_id;
    const std::string recommendation_id = state->next_id("recommendation");
    reply["recommendation_id"] = recommendation_id;
    reply["decision"] = decision.decision;
    reply["reason"] = decision.reason;
    reply["booking_reference"] = state->scenario.booking_reference;
    reply["market_snapshot_id"] = decision.market_snapshot_id;
    reply["operation"] = challenge->second.operation;
    reply["before_snapshot"] = challenge->second.before_snapshot;
    if (!add_write_digests(reply, *authority) || !add_provider_write(reply, *authority)) {
      return malformed();
    }
    // A cohort's shared price is named again at every stage after the challenge.
    const Json& shared = challenge->second.shared_pricing;
    if (!shared.is_null()) reply["shared_pricing"] = shared;
    // A price change names the economics head it was priced on; a hold or
    // a change of settings alone names none.
    const bool with_economics = recommends && !settings_only;
    PricingEconomicsHead head = state->scenario.economics;
    if (state->scenario.economics_of) head = state->scenario.economics_of(binding.rig_id).value_or(head);
    if (with_economics) {
      add_economics(reply, head);
    } else {
      add_no_economics(reply);
    }
    state->recommendations[recommendation_id] =
        Recommendation{binding, *authority, reply["expires_at"].get<std::uint64_t>(), recommends,
                       with_economics, head, shared};
    return ServiceAnswer::signed_reply(std::move(reply));
  });

  service.on(kOpPermit, [state](const ServiceCall& call, FakeService& fake) {
    const Json& payload = payload_of(call);
    const std::string recommendation_id = text(payload, "recommendation_id");
    const std::string execution_id = text(payload, "execution_id");
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto found = state->recommendations.find(recommendation_id);
    if (found == state->recommendations.end()) return conflict("control_recommendation_unknown");
    const Recommendation& recommendation = found->second;
    if (!recommendation.recommends) return conflict("control_recommendation_not_permittable");
    if (state->executions.contains(execution_id)) return conflict("control_execution_exists");

    Json reply = listing_frame(call, fake, recommendation.binding, kTypPermit, true);
    reply["request_intent"] = call.request_digest;
    reply["purpose"] = std::string(kPurposePermit);
    reply["execution_id"] = execution_id;
    reply["recommendation_id"] = recommendation_id;
    if (!recommendation.shared_pricing.is_null()) reply["shared_pricing"] = recommendation.shared_pricing;
    if (!state->permit_denials.empty()) {
      // A denial names the write it refuses by its digests, not the rig.
      for (std::string_view name : {"provider", "provider_userid", "rig_id", "generation",
                                    "proof_id", "premium_id", "context_id", "observation_digest",
                                    "policy_digest"}) {
        reply.erase(std::string(name));
      }
      reply["decision"] = "denied";
      reply["reason"] = state->permit_denials.front();
      state->permit_denials.pop_front();
      reply["uses"] = 0;
      reply["maximum_provider_posts"] = 0;
      if (!add_write_digests(reply, recommendation.authority)) return malformed();
      add_no_economics(reply);
      return ServiceAnswer::signed_reply(std::move(reply));
    }
    // The authority lasts until the permit expires, never past its
    // recommendation.
    PreparedListingAuthorityV2 authority = recommendation.authority;
    authority.authority_until =
        std::min(call.now + state->scenario.permit_lifetime_seconds, recommendation.expires_at);
    if (!add_provider_write(reply, authority)) return malformed();
    // A faulty service's permit names another endpoint, digested and signed
    // as it stands (the checked digest refuses such an authority).
    const bool other_endpoint = !state->permit_endpoints.empty();
    if (other_endpoint) {
      authority.endpoint = state->permit_endpoints.front();
      state->permit_endpoints.pop_front();
    }
    auto digest = other_endpoint
                      ? listing_domain_digest(kListingAuthorityDomain, listing_authority_to_value(authority))
                      : listing_authority_digest(authority);
    if (!digest) return malformed();
    const std::string permit_id = state->next_id("permit");
    reply["expires_at"] = authority.authority_until;
    reply["decision"] = "permit";
    reply["reason"] = "permitted";
    reply["uses"] = 1;
    reply["permit_id"] = permit_id;
    reply["booking_reference"] = state->scenario.booking_reference;
    reply["listing_authority"] = listing_authority_to_value(authority);
    reply["listing_authority_digest"] = *digest;
    reply["maximum_provider_posts"] = 1;
    if (recommendation.with_economics) {
      add_economics(reply, recommendation.economics);
    } else {
      add_no_economics(reply);
    }
    state->executions[execution_id] =
        Execution{recommendation.binding, permit_id, authority, *digest,
                  ListingExecutionState::Permitted, {}, {}, {}, {}, {}};
    return ServiceAnswer::signed_reply(std::move(reply));
  });

  service.on(kOpClaim, [state](const ServiceCall& call, FakeService& fake) {
    const Json& payload = payload_of(call);
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto found = state->executions.find(text(payload, "execution_id"));
    if (found == state->executions.end()) return conflict("control_execution_unknown");
    Execution& execution = found->second;
    if (text(payload, "permit_id") != execution.permit_id ||
        text(payload, "listing_authority_digest") != execution.authority_digest) {
      return conflict("control_permit_mismatch");
    }
    // One claim per execution: the same request again gets the same claim,
    // any other is refused, so at most one write is ever let through.
    if (execution.state == ListingExecutionState::Claimed &&
        execution.claim_request_digest != call.request_digest) {
      return conflict("control_listing_already_claimed");
    }
    if (execution.state == ListingExecutionState::NotSent ||
        execution.state == ListingExecutionState::Settled) {
      return conflict("control_listing_execution_closed");
    }
    if (call.now >= execution.authority.authority_until) {
      return conflict("control_permit_expired");
    }
    if (execution.state == ListingExecutionState::Permitted) {
      execution.claim_id = state->next_id("claim");
      execution.claim_request_digest = call.request_digest;
      execution.claim_request_id = call.request_id;
      execution.state = ListingExecutionState::Claimed;
    }
    Json reply = listing_frame(call, fake, execution.binding, kTypDispatchClaim, false);
    reply["purpose"] = std::string(kPurposeDispatchClaim);
    reply["request_digest"] = call.request_digest;
    reply["expires_at"] = execution.authority.authority_until;
    reply["claim_id"] = execution.claim_id;
    reply["execution_id"] = found->first;
    reply["permit_id"] = execution.permit_id;
    reply["body_digest"] = execution.authority.body_digest;
    reply["listing_authority_digest"] = execution.authority_digest;
    reply["listing_authority"] = listing_authority_to_value(execution.authority);
    reply["maximum_provider_posts"] = 1;
    return ServiceAnswer::signed_reply(std::move(reply));
  });

  // A challenge, recommendation or permit of the listing-update protocol
  // recovered: its recorded reply byte for byte, else the tombstone that
  // says the original never reached the service. Other protocols' requests
  // go to the pricing protocol's own answer.
  service.on(kOpRecover, [state](const ServiceCall& call, FakeService& fake) {
    if (text(call.request, "protocol") != kListingUpdateProtocol) {
      return FakeService::pricing_recover_responder()(call, fake);
    }
    const Json& payload = payload_of(call);
    const std::string original_id = text(payload, "original_request_id");
    if (auto recorded = fake.recorded_reply(original_id)) return ServiceAnswer::exact(std::move(*recorded));
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto issued = session_binding(state->scenario.session, state->scenario.issued_session);
    if (!issued) return session_not_issued();
    const Binding& session = *issued;
    Json reply = fake.reply_frame(call, kTypListingTombstone);
    reply["protocol"] = std::string(kListingUpdateProtocol);
    reply["account_id"] = session.account_id;
    reply["client_id"] = session.client_id;
    reply["startup_nonce"] = session.startup_nonce;
    reply["request_id"] = original_id;
    reply["request_intent"] = text(payload, "original_intent");
    reply["expires_at"] = call.now + 1;
    reply["decision"] = "denied";
    reply["reason"] = "original_request_not_recorded";
    return ServiceAnswer::signed_reply(std::move(reply));
  });

  // The claim's own reply, exactly as first sent, for the execution and the
  // claim request it names; nothing else is granted by a recovery.
  service.on(kOpClaimRecover, [state](const ServiceCall& call, FakeService& fake) {
    const Json& payload = payload_of(call);
    std::string claim_request_id;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      const auto found = state->executions.find(text(payload, "execution_id"));
      if (found == state->executions.end()) return conflict("control_execution_unknown");
      const Execution& execution = found->second;
      if (execution.claim_request_id.empty() ||
          text(payload, "request_digest") != execution.claim_request_digest) {
        return conflict("control_claim_unknown");
      }
      claim_request_id = execution.claim_request_id;
    }
    return recorded_answer(fake, claim_request_id, "control_claim_unknown");
  });

  // The first settlement's reply for the execution and claim it names.
  service.on(kOpSettlementRecover, [state](const ServiceCall& call, FakeService& fake) {
    const Json& payload = payload_of(call);
    std::string settle_request_id;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      const auto found = state->executions.find(text(payload, "execution_id"));
      if (found == state->executions.end()) return conflict("control_execution_unknown");
      const Execution& execution = found->second;
      if (execution.settle_request_id.empty() || text(payload, "claim_id") != execution.claim_id) {
        return conflict("control_listing_settlement_not_recorded");
      }
      settle_request_id = execution.settle_request_id;
    }
    return recorded_answer(fake, settle_request_id, "control_listing_settlement_not_recorded");
  });

  service.on(kOpNotSent, [state](const ServiceCall& call, FakeService& fake) {
    const Json& payload = payload_of(call);
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto found = state->executions.find(text(payload, "execution_id"));
    if (found == state->executions.end()) return conflict("control_execution_unknown");
    Execution& execution = found->second;
    if (text(payload, "permit_id") != execution.permit_id ||
        text(payload, "listing_authority_digest") != execution.authority_digest) {
      return conflict("control_permit_mismatch");
    }
    const std::string reason = text(payload, "reason");
    const bool interrupted = reason == kInterruptedReason;
    // The interrupted form must name the claim this service granted. A
    // pre-claim reason closes it whether or not a claim was recorded: an
    // installation that never had the claim's reply never wrote.
    if (execution.state == ListingExecutionState::Settled) {
      return conflict("control_listing_execution_closed");
    }
    if (execution.state == ListingExecutionState::Claimed ||
        execution.state == ListingExecutionState::Permitted) {
      if (interrupted) {
        if (execution.state != ListingExecutionState::Claimed) return conflict("control_listing_not_claimed");
        if (text(payload, "claim_id") != execution.claim_id) return conflict("control_listing_already_claimed");
      } else if (reason == "expired_authority" && call.now < execution.authority.authority_until) {
        return conflict("control_permit_not_expired");
      }
    }
    execution.state = ListingExecutionState::NotSent;
    Json reply = listing_frame(call, fake, execution.binding, kTypNotSent, false);
    reply.erase("expires_at");
    reply["purpose"] = std::string(kPurposeNotSent);
    reply["request_digest"] = call.request_digest;
    reply["not_sent_id"] = sha256_hex("not-sent:" + found->first);
    reply["execution_id"] = found->first;
    reply["permit_id"] = execution.permit_id;
    reply["body_digest"] = execution.authority.body_digest;
    reply["listing_authority_digest"] = execution.authority_digest;
    reply["outcome"] = "not_sent";
    reply["reason"] = reason;
    if (interrupted) reply["claim_id"] = execution.claim_id;
    reply["maximum_provider_posts"] = 0;
    reply["send_authority"] = false;
    return ServiceAnswer::signed_reply(std::move(reply));
  });

  service.on(kOpSettle, [state](const ServiceCall& call, FakeService& fake) {
    const Json& payload = payload_of(call);
    std::lock_guard<std::mutex> lock(state->mutex);
    std::optional<ServiceAnswer> refusal;
    auto* found = claimed_execution(state->executions, payload, ListingExecutionState::Settled, refusal);
    if (found == nullptr) return std::move(*refusal);
    Execution& execution = found->second;
    // The service settles only a readback that shows exactly the write.
    auto expected = expected_readback_value(execution.authority);
    if (!expected || !json_equal(member(payload, "readback"), *expected)) {
      return conflict("control_listing_readback_mismatch");
    }
    const Json& observed_at = member(payload, "observed_at");
    if (!observed_at.is_number_unsigned() || observed_at.get<std::uint64_t>() > call.now) {
      return malformed();
    }
    auto readback_digest = listing_update_digest(kReadbackSettlementDomain, payload);
    if (!readback_digest) return malformed();
    execution.state = ListingExecutionState::Settled;
    if (execution.settle_request_id.empty()) {
      execution.settle_request_id = call.request_id;
      if (state->scenario.limits && changes_price(execution.authority.operation)) {
        state->scenario.limits->settled->record({execution.binding.rig_id, execution.authority.operation.currency,
                                                 call.now,
                                                 execution.authority.before_snapshot.price,
                                                 execution.authority.operation.price});
      }
    }
    Json reply = listing_frame(call, fake, execution.binding, kTypSettlement, false);
    reply.erase("expires_at");
    reply.erase("request_id");
    reply["purpose"] = std::string(kPurposeSettlement);
    reply["claim_id"] = execution.claim_id;
    reply["execution_id"] = found->first;
    reply["permit_id"] = execution.permit_id;
    reply["body_digest"] = execution.authority.body_digest;
    reply["listing_authority_digest"] = execution.authority_digest;
    reply["outcome"] = "settled";
    reply["readback"] = member(payload, "readback");
    reply["observed_at"] = observed_at;
    reply["observation_id"] = member(payload, "observation_id");
    reply["readback_reference"] = member(payload, "readback_reference");
    reply["readback_digest"] = *readback_digest;
    return ServiceAnswer::signed_reply(std::move(reply));
  });

  // A refused write whose listing reads back exactly as before: the service
  // closes the execution as attempted but not applied.
  service.on(kOpAttemptNotApplied, [state](const ServiceCall& call, FakeService& fake) {
    const Json& payload = payload_of(call);
    std::lock_guard<std::mutex> lock(state->mutex);
    std::optional<ServiceAnswer> refusal;
    auto* found = claimed_execution(state->executions, payload, ListingExecutionState::NotApplied, refusal);
    if (found == nullptr) return std::move(*refusal);
    Execution& execution = found->second;
    if (!json_equal(member(payload, "readback"), listing_snapshot_to_value(execution.authority.before_snapshot))) {
      return conflict("control_listing_readback_mismatch");
    }
    execution.state = ListingExecutionState::NotApplied;
    if (execution.closing_request_id.empty()) execution.closing_request_id = call.request_id;
    Json reply = listing_frame(call, fake, execution.binding, kTypAttemptNotApplied, false);
    reply.erase("expires_at");
    reply["purpose"] = std::string(kPurposeAttemptNotApplied);
    reply["request_digest"] = call.request_digest;
    reply["attempt_id"] = sha256_hex("attempt:" + found->first);
    for (std::string_view name : {"execution_id", "claim_id", "permit_id", "listing_authority_digest", "body_digest",
                                  "outcome_kind", "provider_status", "response_digest", "returned_at",
                                  "evidence_digest", "readback", "readback_digest", "observed_at", "observation_id",
                                  "readback_reference", "auth_mode", "provider_userid"}) {
      reply[std::string(name)] = member(payload, name);
    }
    reply["outcome"] = "attempted_not_applied";
    reply["provider_posts_attempted"] = 1;
    reply["maximum_provider_posts"] = 1;
    reply["remaining_provider_posts"] = 0;
    reply["send_authority"] = false;
    return ServiceAnswer::signed_reply(std::move(reply));
  });

  // An unknown write outcome resolved by a listing read after the authority
  // ran out: the listing as before, or with only its price moved since.
  service.on(kOpObservedAfterUnknown, [state](const ServiceCall& call, FakeService& fake) {
    const Json& payload = payload_of(call);
    std::lock_guard<std::mutex> lock(state->mutex);
    std::optional<ServiceAnswer> refusal;
    auto* found = claimed_execution(state->executions, payload, ListingExecutionState::ObservedAfterUnknown, refusal);
    if (found == nullptr) return std::move(*refusal);
    Execution& execution = found->second;
    const Json& observed_at = member(payload, "observed_at");
    if (!observed_at.is_number_unsigned() || observed_at.get<std::uint64_t>() > call.now) return malformed();
    // Only a readback taken after the write could still have landed decides.
    if (observed_at.get<std::uint64_t>() <= execution.authority.authority_until) {
      return conflict("control_unknown_resolution_inconclusive");
    }
    const bool before =
        json_equal(member(payload, "readback"), listing_snapshot_to_value(execution.authority.before_snapshot));
    execution.state = ListingExecutionState::ObservedAfterUnknown;
    if (execution.closing_request_id.empty()) execution.closing_request_id = call.request_id;
    Json reply = listing_frame(call, fake, execution.binding, kTypObservedAfterUnknown, true);
    reply.erase("expires_at");
    reply.erase("request_id");
    reply["grant_id"] = execution.binding.grant_id;
    reply["currency"] = execution.binding.currency;
    reply["purpose"] = std::string(kPurposeObservedAfterUnknown);
    reply["resolution_id"] = sha256_hex("resolution:" + found->first);
    for (std::string_view name : {"execution_id", "claim_id", "permit_id", "listing_authority_digest", "body_digest",
                                  "readback", "readback_digest", "observed_at", "observation_id",
                                  "readback_reference", "auth_mode"}) {
      reply[std::string(name)] = member(payload, name);
    }
    reply["send_deadline"] = execution.authority.authority_until;
    reply["authority_until"] = execution.authority.authority_until;
    reply["outcome"] = "observed_after_unknown";
    reply["prior_provider_outcome"] = "unknown";
    reply["observation_kind"] = before ? "before_observed" : "price_superseded";
    reply["provider_posts_attempted"] = 1;
    reply["maximum_provider_posts"] = 1;
    reply["remaining_provider_posts"] = 0;
    reply["send_authority"] = false;
    return ServiceAnswer::signed_reply(std::move(reply));
  });

  // Both closings' first replies, byte for byte, for their recovery.
  for (std::string_view name : {kOpAttemptNotAppliedRecover, kOpObservedAfterUnknownRecover}) {
    service.on(name, [state](const ServiceCall& call, FakeService& fake) {
      const Json& payload = payload_of(call);
      std::string closing_request_id;
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        const auto found = state->executions.find(text(payload, "execution_id"));
        if (found == state->executions.end()) return conflict("control_execution_unknown");
        closing_request_id = found->second.closing_request_id;
      }
      if (closing_request_id.empty()) return conflict("control_unknown_resolution_inconclusive");
      return recorded_answer(fake, closing_request_id, "control_unknown_resolution_inconclusive");
    });
  }
}

void FakeListingService::decide_next(ListingDecision decision) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->decisions.push_back(std::move(decision));
}

void FakeListingService::deny_next_permit(std::string reason) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->permit_denials.push_back(std::move(reason));
}

void FakeListingService::permit_endpoint_next(std::string endpoint) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->permit_endpoints.push_back(std::move(endpoint));
}

std::optional<ListingExecutionState> FakeListingService::execution_state(
    std::string_view execution_id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto found = state_->executions.find(execution_id);
  if (found == state_->executions.end()) return std::nullopt;
  return found->second.state;
}

std::optional<PreparedListingAuthorityV2> FakeListingService::permitted_authority(
    std::string_view execution_id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto found = state_->executions.find(execution_id);
  if (found == state_->executions.end()) return std::nullopt;
  return found->second.authority;
}

}  // namespace bw::testing
