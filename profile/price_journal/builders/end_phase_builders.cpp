// The builders that carry a signed service reply: the settlement and the
// three ends that answer a request of their own.

#include <utility>

#include "core/listing_update/attempt_evidence.h"
#include "core/listing_update/dispatch_claim.h"
#include "core/listing_update/stage_names.h"
#include "profile/price_journal/execution/evaluation_support.h"
#include "profile/price_journal/execution/listing_checks.h"
#include "profile/price_journal/builders/builder_support.h"
#include "profile/price_journal/builders/phase_builders.h"

namespace bw {

namespace {

// Gives the cell of a phase after the prepared one. The prepared phase has no cell here, so it
// must not be passed: the subtraction would leave the range.
const std::optional<Envelope>& cell_of(const OpenPriceExecution& execution, ExecutionPhase p) {
  return execution.later[phase_index(p) - 1];
}

// Null when the write outcome phase is absent or carries another payload; callers test it before
// they look into the outcome. The pointer is into the execution and lives no longer than it does.
const StoredListingOutcome* write_outcome_of(const OpenPriceExecution& execution) {
  const auto* p =
      phase_payload<ListingV2WriteOutcomePayload>(cell_of(execution, ExecutionPhase::WriteOutcome));
  return p == nullptr ? nullptr : &p->outcome;
}

// The closing counts every evidence end repeats: one post made, none left,
// and no authority to send again.
bool closes_sending(const Json& reply) {
  return member_is_integer(reply, "provider_posts_attempted", 1) &&
         member_is_integer(reply, "maximum_provider_posts", 1) &&
         member_is_integer(reply, "remaining_provider_posts", 0) &&
         member_is_false(reply, "send_authority");
}

}  // namespace

// Closes an execution that was read back and settled. Only the reply is stored; the request is
// used to prove that the reply answers this stage and is not kept in the payload.
ProfileResult<PriceExecutionAppend> build_settlement_phase(const OpenPriceExecution& execution,
                                                           const Pending& pending,
                                                           const VerifiedPricingReply& reply,
                                                           std::uint64_t recorded_at,
                                                           const PhaseSigner& signer) {
  const PreparedListingExecutionV2* e = phase_build::listing_of(execution);
  if (e == nullptr || execution.state != ExecutionState::ReadbackRecorded ||
      !phase_build::accepts_stage_request(pending, kOpSettle, *e, &reply)) {
    return profile_binding();
  }
  const auto claim = phase_build::server_claim_value(execution);
  const Json& body = reply.value;
  // The reply has to match on both sides: the execution by its ids and digests, and the server
  // claim by claim_id. A settled reply for another claim on the same listing is refused.
  if (!claim || !phase_build::names_execution(body, *e) || !phase_build::same_claim_id(body, *claim) ||
      !member_is_text(body, "outcome", "settled")) {
    return profile_binding();
  }
  return sign_price_state_envelope(execution, ExecutionPhase::Settlement, recorded_at,
                                   SettlementPayload{to_journal_bytes(reply.text)}, signer);
}

// Closes an execution as not sent along one of three paths: after a server claim, after a dispatch
// claim without an answer, or after a claim start that was itself a not-sent request. The path is
// chosen from the state and the stored request kind, and it decides which request is acceptable
// and which payload is written.
ProfileResult<PriceExecutionAppend> build_not_sent_terminal(const OpenPriceExecution& execution,
                                                            const Pending& pending,
                                                            const VerifiedPricingReply& reply,
                                                            std::uint64_t recorded_at,
                                                            const PhaseSigner& signer) {
  const PreparedListingExecutionV2* e = phase_build::listing_of(execution);
  if (e == nullptr) return profile_binding();
  const auto text = phase_build::encoded_pending(pending);
  if (!text) return profile_binding();
  const auto* started =
      phase_payload<ClaimStartedPayload>(cell_of(execution, ExecutionPhase::ClaimStarted));
  const auto& server_cell = cell_of(execution, ExecutionPhase::ServerClaim);
  const bool post_claim = execution.state == ExecutionState::ServerClaimRecorded;
  // A dispatch claim that was started but never answered: no write can have
  // been sent without its server claim, so it closes with a before-claim
  // not-sent request, stored beside the claim it replaces.
  const bool unanswered_claim = execution.state == ExecutionState::ClaimStarted && started != nullptr &&
                                started->request_kind == ClaimRequestKind::Dispatch;
  if (post_claim) {
    // After a server claim the stored start must be a dispatch, and the claim may be direct or
    // recovered: closing without sending needs no send authority, unlike
    // build_listing_provider_claim.
    if (started == nullptr || started->request_kind != ClaimRequestKind::Dispatch ||
        (phase_payload<ServerClaimPayload>(server_cell) == nullptr &&
         phase_payload<RecoveredServerClaimPayload>(server_cell) == nullptr)) {
      return profile_binding();
    }
  } else if (unanswered_claim) {
    // A filled server claim cell would contradict the unanswered case, so it is refused even
    // though the state still says ClaimStarted.
    if (server_cell || !is_valid_not_sent_before_claim(pending, *e)) return profile_binding();
  } else if (execution.state == ExecutionState::ClaimStarted) {
    // The request was already stored at the start, so the one given now must have the same bytes;
    // otherwise the reply would be recorded against a request the journal does not hold.
    if (started == nullptr || started->request_kind != ClaimRequestKind::NotSent ||
        started->request != to_journal_bytes(*text)) {
      return profile_binding();
    }
  } else {
    return profile_binding();
  }
  // Runs on all three paths once their own conditions hold, and ties both the request and the
  // reply to the not-sent stage.
  if (!phase_build::accepts_stage_request(pending, kOpNotSent, *e, &reply)) return profile_binding();

  const auto request_value = parse_record_text(*text);
  if (!request_value) return profile_binding();
  const Json& request_payload = request_payload_value(*request_value);
  Json claim;  // null without a server claim
  // A claim that is present but cannot be parsed is a refusal; treating it as null would let a
  // reply without a claim_id match it.
  if (server_cell) {
    auto value = phase_build::server_claim_value(execution);
    if (!value) return profile_binding();
    claim = std::move(*value);
  }
  const Json& body = reply.value;
  // Nothing was posted, so the allowed number of posts is 0 here, while the ends that follow a
  // real attempt require 1 in closes_sending.
  if (!phase_build::names_execution(body, *e) || !member_is_text(body, "outcome", "not_sent") ||
      !member_is_integer(body, "maximum_provider_posts", 0) || !member_is_false(body, "send_authority")) {
    return profile_binding();
  }
  // After a server claim the request must give the interruption as its reason, and request and
  // reply must both name that claim. The other two paths skip this, having no claim to compare
  // with.
  if (post_claim && (!member_is_text(request_payload, "reason", kInterruptedReason) ||
                     !phase_build::same_claim_id(request_payload, claim) || !phase_build::same_claim_id(body, claim))) {
    return profile_binding();
  }
  // The first two paths store request and reply, since the start holds a dispatch request and not
  // this one. On the third path the start already holds the same request, so the reply alone is
  // enough.
  Payload payload = post_claim || unanswered_claim
                        ? Payload{PostClaimNotSentPayload{to_journal_bytes(*text),
                                                          to_journal_bytes(reply.text)}}
                        : Payload{TerminalPayload{TerminalOutcome::NotSent,
                                                  to_journal_bytes(reply.text)}};
  return sign_price_state_envelope(execution, ExecutionPhase::Terminal, recorded_at,
                                   std::move(payload), signer);
}

// Closes an execution whose write was made but is recorded as not applied. Three sources must
// agree before it is signed: the evidence stored with the write outcome, the request that repeats
// it, and the reply that closes the attempt.
ProfileResult<PriceExecutionAppend> build_attempted_not_applied(
    const OpenPriceExecution& execution, const Pending& pending,
    const VerifiedPricingReply& reply, std::uint64_t recorded_at, const PhaseSigner& signer) {
  const PreparedListingExecutionV2* e = phase_build::listing_of(execution);
  const StoredListingOutcome* outcome = write_outcome_of(execution);
  // get_if gives null when the outcome is of another kind, so one null test below covers a missing
  // outcome and a different one.
  const auto* refusal =
      outcome == nullptr ? nullptr : std::get_if<ListingAttemptNotApplied>(outcome);
  if (e == nullptr || execution.state != ExecutionState::ReadbackRecorded || refusal == nullptr ||
      !phase_build::accepts_stage_request(pending, kOpAttemptNotApplied, *e, &reply)) {
    return profile_binding();
  }
  const auto text = phase_build::encoded_pending(pending);
  const auto request_value = text ? parse_record_text(*text) : std::nullopt;
  if (!request_value) return profile_binding();
  const Json& request_payload = request_payload_value(*request_value);
  const auto claim = phase_build::server_claim_value(execution);
  if (!claim) return profile_binding();
  const Json& claim_id = member_or_null(*claim, "claim_id");
  // Needed before get_ref, which fails on a value that is not a string. It also rules out the case
  // where claim and reply both lack the id and same_claim_id would call them equal.
  if (!claim_id.is_string()) return profile_binding();

  // The stored evidence, its digest rebuilt and repeated by the request.
  const ListingAttemptEvidence& evidence = refusal->evidence;
  auto rebuilt = build_attempt_not_applied_evidence(
      evidence, e->execution_id, claim_id.get_ref<const std::string&>(), e->permit_id,
      e->listing_authority_digest, e->listing_authority.body_digest);
  // The digest is computed afresh from the stored evidence and the ids of this execution and
  // claim, so evidence belonging to another claim does not pass. The request must then repeat the
  // digest and the single values: a right digest beside a different status or return time is
  // refused.
  if (!rebuilt.ok() || *rebuilt != refusal->evidence_digest ||
      !member_is_text(request_payload, "evidence_digest", refusal->evidence_digest) ||
      member_or_null(request_payload, "outcome_kind") !=
          attempt_outcome_kind_value(evidence.outcome_kind == AttemptOutcomeKind::Rejected) ||
      !member_is_integer(request_payload, "provider_status", evidence.provider_status) ||
      member_or_null(request_payload, "response_digest") !=
          optional_text_value(evidence.response_digest) ||
      !member_is_integer(request_payload, "returned_at", evidence.returned_at)) {
    return profile_binding();
  }

  const Json& body = reply.value;
  // The type and purpose texts keep a reply made for another end from being used here, even if its
  // ids and counts would fit.
  if (!member_is_text(body, "typ", kTypAttemptNotApplied) ||
      !member_is_text(body, "purpose", kPurposeAttemptNotApplied) || !phase_build::names_execution(body, *e) ||
      !phase_build::same_claim_id(body, *claim) || !member_is_text(body, "outcome", "attempted_not_applied") ||
      !closes_sending(body)) {
    return profile_binding();
  }
  return sign_price_state_envelope(
      execution, ExecutionPhase::Terminal, recorded_at,
      AttemptedNotAppliedPayload{to_journal_bytes(*text), to_journal_bytes(reply.text)}, signer);
}

// Closes an execution whose write outcome stayed unknown, on the strength of what the readback
// observed. It starts from the same state as build_attempted_not_applied; the stored outcome
// decides which of the two can apply.
ProfileResult<PriceExecutionAppend> build_observed_after_unknown(
    const OpenPriceExecution& execution, const Pending& pending,
    const VerifiedPricingReply& reply, std::uint64_t recorded_at, const PhaseSigner& signer) {
  const PreparedListingExecutionV2* e = phase_build::listing_of(execution);
  const StoredListingOutcome* outcome = write_outcome_of(execution);
  // The null test on the outcome has to come before allows_observed_after_unknown, which is given
  // the dereferenced pointer.
  if (e == nullptr || execution.state != ExecutionState::ReadbackRecorded || outcome == nullptr ||
      !allows_observed_after_unknown(*outcome) ||
      !phase_build::accepts_stage_request(pending, kOpObservedAfterUnknown, *e, &reply)) {
    return profile_binding();
  }
  const auto claim = phase_build::server_claim_value(execution);
  if (!claim) return profile_binding();
  const Json& body = reply.value;
  // Either the price was superseded or the earlier one was still seen; a reply with any other
  // observation, or none, is refused.
  const bool known_observation = member_is_text(body, "observation_kind", "price_superseded") ||
                                 member_is_text(body, "observation_kind", "before_observed");
  if (!member_is_text(body, "typ", kTypObservedAfterUnknown) ||
      !member_is_text(body, "purpose", kPurposeObservedAfterUnknown) || !phase_build::names_execution(body, *e) ||
      !phase_build::same_claim_id(body, *claim) || !member_is_text(body, "outcome", "observed_after_unknown") ||
      !member_is_text(body, "prior_provider_outcome", "unknown") || !known_observation || !closes_sending(body)) {
    return profile_binding();
  }
  // Request and reply are stored together, since no earlier phase holds this request. One that
  // cannot be encoded is refused, so no end is signed without it.
  const auto text = phase_build::encoded_pending(pending);
  if (!text) return profile_binding();
  return sign_price_state_envelope(
      execution, ExecutionPhase::Terminal, recorded_at,
      ObservedAfterUnknownPayload{to_journal_bytes(*text), to_journal_bytes(reply.text)}, signer);
}

}  // namespace bw
