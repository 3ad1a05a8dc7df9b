// The fake listing service's closings: not sent, settled, attempted but not
// applied, and observed after an unknown outcome.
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

// The execution a closing request names, claimed by the same claim and
// authority (or already closed as `closed_as`, for a resend); null with
// `refusal` set to the service's conflict otherwise.
template <class Executions>
typename Executions::value_type* claimed_execution(Executions& executions, const Json& payload,
                                                   ListingExecutionState closed_as,
                                                   std::optional<ServiceAnswer>& refusal) {
  // The lookup fails in a fixed order: unknown execution, then wrong state, then wrong claim or
  // authority. The first mismatch decides which conflict the caller sees, and nothing in the
  // record is changed on the way.
  const auto found = executions.find(text(payload, "execution_id"));
  if (found == executions.end()) {
    refusal = conflict("control_execution_unknown");
    return nullptr;
  }
  const auto& execution = found->second;
  // Two states pass: Claimed for a first closing, and the caller's own closing state for a resend.
  // A settle request therefore passes on Claimed or Settled, but is refused on Permitted, NotSent,
  // NotApplied or ObservedAfterUnknown, so one kind of closing cannot replace another here.
  if (execution.state != ListingExecutionState::Claimed && execution.state != closed_as) {
    refusal = conflict("control_listing_not_claimed");
    return nullptr;
  }
  if (text(payload, "claim_id") != execution.claim_id ||
      text(payload, "listing_authority_digest") != execution.authority_digest) {
    refusal = conflict("control_claim_mismatch");
    return nullptr;
  }
  // The result points at the map's own pair, so the caller reads the execution id from `first` and
  // changes the stored record through `second`. It may be used only while the caller holds the
  // state mutex, as the closings below do.
  return &*found;
}

}  // namespace

// Registers one handler for each closing. The handlers hold the shared state by value of the
// pointer, which keeps it alive as long as they are registered, and they lock its mutex before
// touching an execution. Each one refuses first, changes the execution's state next and builds the
// reply last.
void FakeListingService::answer_closings(FakeService& service, std::shared_ptr<State> state) {
  service.on(kOpNotSent, [state](const ServiceCall& call, FakeService& fake) {
    const Json& payload = payload_of(call);
    std::lock_guard<std::mutex> lock(state->mutex);
    std::optional<ServiceAnswer> refusal;
    auto* found = permitted_execution(state->executions, payload, refusal);
    // `refusal` must be set whenever the lookup returns null, since it is dereferenced unchecked.
    // The explicit move is needed because the answer sits inside the optional, where a plain
    // return would copy it.
    if (found == nullptr) return std::move(*refusal);
    Execution& execution = found->second;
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
      // An interrupted closing needs a claim to name: on a Permitted execution it is refused as
      // not claimed, and on a Claimed one the claim id must match the recorded one. An execution
      // already closed as not sent skips this block and is answered again.
      if (interrupted) {
        if (execution.state != ListingExecutionState::Claimed) return conflict("control_listing_not_claimed");
        if (text(payload, "claim_id") != execution.claim_id) return conflict("control_listing_already_claimed");
      } else if (reason == "expired_authority" && call.now < execution.authority.authority_until) {
        return conflict("control_permit_not_expired");
      }
    }
    execution.state = ListingExecutionState::NotSent;
    Json reply = listing_frame(call, fake, execution.binding, kTypNotSent, false);
    // A closing states a final outcome, so the reply must not carry an expiry.
    reply.erase("expires_at");
    reply["purpose"] = std::string(kPurposeNotSent);
    reply["request_digest"] = call.request_digest;
    // The id is derived from the execution id rather than drawn from `next_id`, so a resend gets
    // the same id. The prefix keeps it apart from the ids the other closings derive from the same
    // execution.
    reply["not_sent_id"] = sha256_hex("not-sent:" + found->first);
    reply["execution_id"] = found->first;
    reply["permit_id"] = execution.permit_id;
    reply["body_digest"] = execution.authority.body_digest;
    reply["listing_authority_digest"] = execution.authority_digest;
    reply["outcome"] = "not_sent";
    reply["reason"] = reason;
    // Only the interrupted form states a claim. Under a pre-claim reason the reply leaves the
    // member out, even when the service has a claim on record.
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
    // The comparison is with a value rebuilt from the stored authority, not with anything the
    // request says it wrote. If that value cannot be built, the request is refused with the same
    // mismatch conflict.
    if (!expected || !json_equal(member(payload, "readback"), *expected)) {
      return conflict("control_listing_readback_mismatch");
    }
    const Json& observed_at = member(payload, "observed_at");
    // The type is tested before the value is read, so a string, a negative number or a missing
    // time ends as malformed. An observation made at the very second of the call is accepted; one
    // from the future is not.
    if (!observed_at.is_number_unsigned() || observed_at.get<std::uint64_t>() > call.now) {
      return malformed();
    }
    // The digest covers the whole settlement payload, not the readback alone. It is computed
    // before the state changes, so a failure leaves the execution as it was and the settlement can
    // be tried again.
    auto readback_digest = listing_update_digest(kReadbackSettlementDomain, payload);
    if (!readback_digest) return malformed();
    execution.state = ListingExecutionState::Settled;
    // An empty `settle_request_id` marks the first settlement. A resend passes `claimed_execution`
    // too, and without this guard its price change would be recorded twice in the limits: one move
    // from 0.10 to 0.11 would count as two.
    if (execution.settle_request_id.empty()) {
      execution.settle_request_id = call.request_id;
      // Movements are kept only when the scenario has limits, and a change of settings alone adds
      // none. The currency comes from the operation because listing bindings carry none.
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
    // This digest is the one computed above from the payload. The other two closings that report a
    // readback echo the request's own `readback_digest` instead.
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
    // The whole snapshot must match, so a listing that differs in any compared member, not just in
    // price, cannot be closed as not applied.
    if (!json_equal(member(payload, "readback"), listing_snapshot_to_value(execution.authority.before_snapshot))) {
      return conflict("control_listing_readback_mismatch");
    }
    execution.state = ListingExecutionState::NotApplied;
    // The first request to close the execution stays on record; a resend under another request id
    // does not replace it.
    if (execution.closing_request_id.empty()) execution.closing_request_id = call.request_id;
    Json reply = listing_frame(call, fake, execution.binding, kTypAttemptNotApplied, false);
    reply.erase("expires_at");
    reply["purpose"] = std::string(kPurposeAttemptNotApplied);
    reply["request_digest"] = call.request_digest;
    reply["attempt_id"] = sha256_hex("attempt:" + found->first);
    // These members are echoed from the request. The execution id, claim id and authority digest
    // were matched against the record by `claimed_execution`, and the readback was matched just
    // above.
    for (std::string_view name : {"execution_id", "claim_id", "permit_id", "listing_authority_digest", "body_digest",
                                  "outcome_kind", "provider_status", "response_digest", "returned_at",
                                  "evidence_digest", "readback", "readback_digest", "observed_at", "observation_id",
                                  "readback_reference", "auth_mode", "provider_userid"}) {
      reply[std::string(name)] = member(payload, name);
    }
    reply["outcome"] = "attempted_not_applied";
    // The single post the permit allowed counts as spent although it changed nothing: one
    // attempted out of one, none remaining, hence no authority to send again.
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
    // The listing's price tells the two apart; its rental (one a restarted
    // marketplace began again) is no part of the listing's price.
    const bool before =
        json_equal(member(member(payload, "readback"), "price"), Json(execution.authority.before_snapshot.price));
    // The refusals are behind us at this point, so an inconclusive reading leaves the execution
    // Claimed and a later reading can still resolve it.
    execution.state = ListingExecutionState::ObservedAfterUnknown;
    if (execution.closing_request_id.empty()) execution.closing_request_id = call.request_id;
    Json reply = listing_frame(call, fake, execution.binding, kTypObservedAfterUnknown, true);
    reply.erase("expires_at");
    reply.erase("request_id");
    reply["grant_id"] = execution.binding.grant_id;
    // Listing bindings carry no currency: the reply names the operation's,
    // as the installation's binding does.
    reply["currency"] = execution.binding.currency.empty() ? execution.authority.operation.currency
                                                           : execution.binding.currency;
    reply["purpose"] = std::string(kPurposeObservedAfterUnknown);
    reply["resolution_id"] = sha256_hex("resolution:" + found->first);
    for (std::string_view name : {"execution_id", "claim_id", "permit_id", "listing_authority_digest", "body_digest",
                                  "readback", "readback_digest", "observed_at", "observation_id",
                                  "readback_reference", "auth_mode"}) {
      reply[std::string(name)] = member(payload, name);
    }
    // Both members carry the authority's end, the same moment the reading was tested against.
    reply["send_deadline"] = execution.authority.authority_until;
    reply["authority_until"] = execution.authority.authority_until;
    reply["outcome"] = "observed_after_unknown";
    reply["prior_provider_outcome"] = "unknown";
    // Price alone selects the kind. If the snapshot before the write had 0.10, a readback of 0.10
    // gives `before_observed` and a readback of 0.12 gives `price_superseded`.
    reply["observation_kind"] = before ? "before_observed" : "price_superseded";
    // An unknown outcome is counted as a used attempt, because the write may have reached the
    // provider. Nothing remains, so the execution gives no right to retry.
    reply["provider_posts_attempted"] = 1;
    reply["maximum_provider_posts"] = 1;
    reply["remaining_provider_posts"] = 0;
    reply["send_authority"] = false;
    return ServiceAnswer::signed_reply(std::move(reply));
  });
}

}  // namespace bw::testing
