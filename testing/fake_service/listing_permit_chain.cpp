// The permit chain of the fake listing service: the challenge, the
// recommendation, the permit and the single dispatch claim.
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
#include "testing/fake_service/listing_replies.h"

namespace bw::testing {
namespace {

// A missing fingerprint becomes an explicit null, so the member is present in the reply whether or
// not there is a paid rental fingerprint.
Json fingerprint_value(const PreparedListingAuthorityV2& authority) {
  return authority.paid_rental_fingerprint_digest
             ? Json(*authority.paid_rental_fingerprint_digest)
             : Json(nullptr);
}

// The digests of the write, as the challenge and recommendation state them.
bool add_write_digests(Json& reply, const PreparedListingAuthorityV2& authority) {
  // The operation digest is the only one computed here and the only one that can fail, so it comes
  // first and a failure leaves the reply untouched. The others were already fixed when the
  // authority was rebuilt.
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
  // Both the change and its encoded body must succeed before the reply is written, so a caller
  // never sees an item without its body.
  auto change = prepare_listing_update(authority);
  if (!change) return false;
  auto body = encode_mrr_rig_update_body(*change);
  if (!body) return false;
  reply["provider_item"] = provider_item_value(*change);
  reply["provider_body"] = *body;
  return true;
}

// Writes the same four members that `add_no_economics` sets to null. The two must stay in step, so
// that a reply names the same members with or without economics.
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

// Why the policy does not allow `price` for the challenge's rig; empty when
// it does.
std::string outside_policy(const PolicyLimits& limits, const Json& policy, const Binding& binding,
                                  const ListingOperation& operation, const FakeService& fake, std::uint64_t now) {
  // Listing bindings carry no currency; the operation names it.
  const PriceWindow window = policy_window(limits, policy, issued_listing(fake, binding.context_id, binding.rig_id),
                                           operation.currency, now);
  // A hold reported by the window comes before the price check, and its bounds are read only when
  // there is none.
  if (!window.hold.empty()) return window.hold;
  const auto units = price_units(operation.price);
  // The bounds are inclusive. With a window of 100 to 120 units, prices of 100 and 120 pass and
  // 121 is refused. A price that cannot be turned into units gets the same reason.
  if (!units || *units < window.lower || *units > window.upper) return "empty_feasible_interval";
  return {};
}

}  // namespace

// Registers the four steps, which hand over through maps in the shared state: a challenge id leads
// to the stored challenge, a recommendation id to the stored recommendation, and an execution id
// to the record that is claimed here and closed by `answer_closings`. A step with an unknown id is
// refused, so the order cannot be skipped.
void FakeListingService::answer_permit_chain(FakeService& service, std::shared_ptr<State> state) {
  // The pricing protocol's own challenges and recommendations, where that
  // side shares the fake.
  const auto other_protocol = [state](std::string_view name, const ServiceCall& call) -> ServiceResponder {
    // An empty responder means the request belongs to this service: either no pricing side is
    // configured or the request names the listing protocol.
    if (state->scenario.pricing == nullptr || text(call.request, "protocol") == kListingUpdateProtocol) return {};
    return state->scenario.pricing->responder(name);
  };

  service.on(kOpChallenge, [state, other_protocol](const ServiceCall& call, FakeService& fake) {
    // Delegation happens before the mutex is taken. A `std::mutex` is not recursive, so a pricing
    // responder that locked this state would deadlock if it were called under the lock.
    if (const ServiceResponder pricing = other_protocol(kOpChallenge, call)) return pricing(call, fake);
    const Json& payload = payload_of(call);
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto session = session_binding(state->scenario.session, state->scenario.issued_session);
    if (!session) return session_not_issued();
    auto binding = rig_binding_of(*session, payload);
    if (!binding) return malformed();
    // The context is checked only when the scenario asks for it, so scripts that never issue one
    // can still open a challenge.
    if (state->scenario.require_issued_context && !issued_context(fake, *binding)) return context_not_issued();
    auto authority =
        rebuild_listing_authority(member(payload, "operation"), member(payload, "before_snapshot"));
    // The rebuild proves that the operation and snapshot fit together and supplies the digests
    // below. The authority itself is not stored; the recommendation rebuilds it from the JSON kept
    // in the challenge.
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
    // The member is left out altogether when the challenge has no shared pricing, rather than sent
    // as null. The later steps do the same.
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
    // The challenge stays in the map after it is used, so asking again is possible and yields a
    // new recommendation with its own id.
    if (challenge == state->challenges.end()) return conflict("control_challenge_unknown");
    auto authority =
        rebuild_listing_authority(challenge->second.operation, challenge->second.before_snapshot);
    if (!authority) return malformed();
    ListingDecision decision;
    // Scripted decisions are consumed in order, one per recommendation. Once the queue is empty,
    // the default `ListingDecision` applies.
    if (!state->decisions.empty()) {
      decision = std::move(state->decisions.front());
      state->decisions.pop_front();
    }
    const bool settings_only = authority->operation.kind == ListingOperationKind::ListingSettings;
    const Binding& binding = challenge->second.binding;
    // The limits can only turn a recommendation into a hold. A scripted hold keeps its own reason,
    // and a change of settings alone is not measured against the price window.
    if (decision.decision == "recommend" && !settings_only && state->scenario.limits) {
      const std::string reason = outside_policy(*state->scenario.limits, challenge->second.policy, binding,
                                                authority->operation, fake, call.now);
      if (!reason.empty()) {
        decision.decision = "hold";
        decision.reason = reason;
      }
    }
    // Read after the limits have had their say, because this flag decides both the economics below
    // and whether a permit can follow.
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
    // A hold carries the digests and the provider write as well, so it shows exactly which write
    // was held back.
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
    // An economics head for the particular rig wins; where the function has none for it, the
    // scenario's common head is used.
    if (state->scenario.economics_of) head = state->scenario.economics_of(binding.rig_id).value_or(head);
    if (with_economics) {
      add_economics(reply, head);
    } else {
      add_no_economics(reply);
    }
    // The expiry is taken from the finished reply, so the stored value equals the one sent. The
    // permit step later uses it as the upper bound for the authority, and the stored head and
    // shared pricing let it repeat them without going back to the challenge.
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
    // A held recommendation is stored like any other, so asking to permit it gives this conflict
    // and not the one for an unknown id.
    if (!recommendation.recommends) return conflict("control_recommendation_not_permittable");
    // An execution id may be used once. Without this check the assignment at the end would
    // overwrite an existing record, together with its claim and its closing.
    if (state->executions.contains(execution_id)) return conflict("control_execution_exists");

    Json reply = listing_frame(call, fake, recommendation.binding, kTypPermit, true);
    reply["request_intent"] = call.request_digest;
    reply["purpose"] = std::string(kPurposePermit);
    reply["execution_id"] = execution_id;
    reply["recommendation_id"] = recommendation_id;
    if (!recommendation.shared_pricing.is_null()) reply["shared_pricing"] = recommendation.shared_pricing;
    // A denial is scripted and applies to one permit request. It returns before an execution is
    // recorded, so the same execution id can be asked for again afterwards.
    if (!state->permit_denials.empty()) {
      // A denial names the write it refuses by its digests, not the rig.
      for (std::string_view name : {"provider", "provider_userid", "rig_id", "generation",
                                    "proof_id", "premium_id", "context_id", "observation_digest",
                                    "policy_digest"}) {
        // The frame has already filled in the rig's binding, so these members have to be removed
        // again here.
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
    // With a call at 1000 and a lifetime of 60 seconds, a recommendation expiring at 1100 gives
    // 1060, and one expiring at 1030 gives 1030. The end is set on the copy before the digest is
    // taken and the authority is written to the reply, so that both are made from the bounded
    // authority.
    authority.authority_until =
        std::min(call.now + state->scenario.permit_lifetime_seconds, recommendation.expires_at);
    // The provider write is made before the endpoint may be replaced below, so a scripted wrong
    // endpoint alters the authority but not the body.
    if (!add_provider_write(reply, authority)) return malformed();
    // A faulty service's permit names another endpoint, digested and signed
    // as it stands (the checked digest refuses such an authority).
    const bool other_endpoint = !state->permit_endpoints.empty();
    if (other_endpoint) {
      authority.endpoint = state->permit_endpoints.front();
      state->permit_endpoints.pop_front();
    }
    // The digest is taken after any endpoint change and from the same authority that goes into the
    // reply, so the two agree even in the faulty case.
    auto digest = other_endpoint
                      ? listing_domain_digest(kListingAuthorityDomain, listing_authority_to_value(authority))
                      : listing_authority_digest(authority);
    if (!digest) return malformed();
    const std::string permit_id = state->next_id("permit");
    // Replaces the expiry from the frame, so that the permit and its authority end at the same
    // moment.
    reply["expires_at"] = authority.authority_until;
    reply["decision"] = "permit";
    reply["reason"] = "permitted";
    reply["uses"] = 1;
    reply["permit_id"] = permit_id;
    reply["booking_reference"] = state->scenario.booking_reference;
    reply["listing_authority"] = listing_authority_to_value(authority);
    reply["listing_authority_digest"] = *digest;
    reply["maximum_provider_posts"] = 1;
    // The economics repeat the head stored with the recommendation. Reading the scenario again
    // could name a different head from the one the price was recommended on.
    if (recommendation.with_economics) {
      add_economics(reply, recommendation.economics);
    } else {
      add_no_economics(reply);
    }
    // The record starts as Permitted with its trailing fields empty. The claim fills in its id and
    // request, and an empty settle or closing request id later tells a first closing from a
    // resend.
    state->executions[execution_id] =
        Execution{recommendation.binding, permit_id, authority, *digest,
                  ListingExecutionState::Permitted, {}, {}, {}, {}, {}};
    return ServiceAnswer::signed_reply(std::move(reply));
  });

  service.on(kOpClaim, [state](const ServiceCall& call, FakeService& fake) {
    const Json& payload = payload_of(call);
    std::lock_guard<std::mutex> lock(state->mutex);
    std::optional<ServiceAnswer> refusal;
    auto* found = permitted_execution(state->executions, payload, refusal);
    if (found == nullptr) return std::move(*refusal);
    Execution& execution = found->second;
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
    // Expiry is tested for a repeated claim too. With the end at 1000, the same request resent at
    // 999 gets its claim again and at 1000 is refused. The execution stays Claimed, so it can
    // still be closed.
    if (call.now >= execution.authority.authority_until) {
      return conflict("control_permit_expired");
    }
    // Only the first claim changes the record. A resend skips this block and is answered from the
    // stored values, so it gets the same claim id and uses up no new one.
    if (execution.state == ListingExecutionState::Permitted) {
      execution.claim_id = state->next_id("claim");
      execution.claim_request_digest = call.request_digest;
      execution.claim_request_id = call.request_id;
      execution.state = ListingExecutionState::Claimed;
    }
    Json reply = listing_frame(call, fake, execution.binding, kTypDispatchClaim, false);
    reply["purpose"] = std::string(kPurposeDispatchClaim);
    reply["request_digest"] = call.request_digest;
    // The claim does not extend the time to write: it ends with the authority fixed by the permit,
    // however late it was granted.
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
}

}  // namespace bw::testing
