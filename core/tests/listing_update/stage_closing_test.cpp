/*
 * Checks how a listing update is closed once its dispatch claim is accepted: settled, attempted
 * but not applied, observed after an unknown outcome, not sent, or recovered later. Each test
 * starts from a fresh road that has run to the claim, builds a closing request from the stored
 * permit and claim replies, and answers it with a reply signed by the test service key. The shared
 * helpers then alter one member at a time and sign again, so a refusal comes from the member
 * checks and not from a broken signature. Time is passed in as a number, which lets the tests
 * stand exactly on a limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/listing_update/attempt_evidence.h"
#include "core/listing_update/listing_recovery.h"
#include "core/listing_update/listing_signing.h"
#include "core/listing_update/permit_authority.h"
#include "core/listing_update/recovery_requests.h"
#include "core/listing/listing_digest.h"
#include "core/listing_update/stage_request_checker.h"
#include "core/tests/listing_update/stage_fixture.h"

namespace bw::stage_test {
namespace {

// Answers a settlement request. What was observed is copied from the request's payload, while the
// permit id and body digest come from the claim kept in the pending record, so the reply ties both
// together.
Json settlement_reply(const Pending& p, std::uint64_t issued_at) {
  const Json& payload = p.request["payload"];
  Json r = reply_frame(kTypSettlement, issued_at);
  add_scope(r);
  r["purpose"] = std::string(kPurposeSettlement);
  for (const char* name : {"claim_id", "execution_id", "listing_authority_digest", "readback",
                           "observed_at", "observation_id", "readback_reference"}) {
    r[name] = payload[name];
  }
  r["permit_id"] = p.expected["claim"]["permit_id"];
  r["body_digest"] = p.expected["claim"]["body_digest"];
  r["outcome"] = "settled";
  // The digest covers the whole payload under the settlement domain, not the snapshot alone. The
  // mutation table of the settlement test uses a digest of the bare snapshot to show that the two
  // are not interchangeable.
  r["readback_digest"] = listing_update_digest(kReadbackSettlementDomain, payload).value();
  return sign_reply(std::move(r));
}

// Answers an attempted-not-applied request by repeating its whole payload and adding the service's
// verdict. The request digest binds the reply to this one request.
Json attempt_reply(const Pending& p, std::uint64_t issued_at) {
  const Json& payload = p.request["payload"];
  Json r = reply_frame(kTypAttemptNotApplied, issued_at);
  add_scope(r);
  r["purpose"] = std::string(kPurposeAttemptNotApplied);
  r["request_id"] = std::string(pending_request_id(p));
  r["request_digest"] = request_digest_of(p);
  r["attempt_id"] = kHexC;
  // Runs before the outcome and the counters are set, so those lines win should the payload ever
  // hold a member of the same name.
  for (const auto& [name, value] : payload.items()) r[name] = value;
  r["outcome"] = "attempted_not_applied";
  // The three counters have to agree: one post allowed, one attempted, none left. Together with
  // send_authority false they say that this execution may not post again.
  r["provider_posts_attempted"] = 1;
  r["maximum_provider_posts"] = 1;
  r["remaining_provider_posts"] = 0;
  r["send_authority"] = false;
  return sign_reply(std::move(r));
}

// Answers an observed-after-unknown request. It carries the full scope plus the grant and currency
// of the binding, so it repeats more of the binding than the settlement and attempt replies do.
Json observed_reply(const Pending& p, std::uint64_t issued_at) {
  const Json& payload = p.request["payload"];
  const Binding b = test_binding();
  Json r = reply_frame(kTypObservedAfterUnknown, issued_at);
  add_full_scope(r);
  r["grant_id"] = b.grant_id;
  r["currency"] = b.currency;
  r["purpose"] = std::string(kPurposeObservedAfterUnknown);
  r["resolution_id"] = kHexD;
  for (const char* name : {"execution_id", "claim_id", "permit_id", "listing_authority_digest",
                           "body_digest", "readback", "readback_digest", "observed_at",
                           "observation_id", "readback_reference", "auth_mode"}) {
    r[name] = payload[name];
  }
  // Read from the permit held in the pending record. In this fixture the permit expires at
  // kAuthorityUntil, so send_deadline and authority_until are the same second, T0 + 30.
  r["send_deadline"] = p.expected["permit"]["expires_at"];
  r["authority_until"] = kAuthorityUntil;
  r["outcome"] = "observed_after_unknown";
  r["prior_provider_outcome"] = "unknown";
  r["observation_kind"] = "before_observed";
  r["provider_posts_attempted"] = 1;
  r["maximum_provider_posts"] = 1;
  r["remaining_provider_posts"] = 0;
  r["send_authority"] = false;
  return sign_reply(std::move(r));
}

// Evidence of a definite refusal: status 404, returned at T0 + 4 by default. The request built
// from it carries a null response_digest.
ListingAttemptEvidence refusal(std::uint64_t returned_at = T0 + 4) {
  return ListingAttemptEvidence{AttemptOutcomeKind::Rejected, 404, std::nullopt, returned_at};
}

// The user id is the one test_binding() sets. It is compared as text, since "04242" is refused
// further down.
ReadbackObservation observation_of(const ListingSnapshot& readback, std::uint64_t observed_at) {
  return ReadbackObservation{readback,           observed_at, kObservationId,
                             kReadbackReference, ReadbackAuthMode::Configured, "4242"};
}

// Every member removed, and one member added: each re-signed reply is refused.
void expect_member_set_exact(Road& road, const Pending& p, const Json& reply, bool at_time,
                             std::uint64_t now) {
  // The untouched reply has to pass first, or the refusals below would prove nothing. A failed
  // ASSERT leaves only this helper; the calling test goes on.
  ASSERT_TRUE(road.verify(p, reply, at_time, now).ok());
  for (const auto& [name, value] : reply.items()) {
    // sign_reply writes both of these back, so removing them would only produce the valid reply
    // again.
    if (name == "signature" || name == "signing_key_id") continue;
    Json mutated = reply;
    mutated.erase(name);
    auto result = road.verify(p, sign_reply(mutated), at_time, now);
    EXPECT_FALSE(result.ok()) << "accepted without " << name;
  }
  Json extra = reply;
  extra["note"] = "x";
  EXPECT_FALSE(road.verify(p, sign_reply(extra), at_time, now).ok());
}

// One replacement: the member to overwrite and the value to give it. The value must differ from
// the one in the reply, or the altered copy is still valid and the helper reports a failure.
struct Mutation {
  const char* member;
  Json value;
};

// Starts each row from a clean copy of the reply, so one row can't hide another, and asks for
// Mismatch in particular, not just any refusal.
void expect_mutations_refused(Road& road, const Pending& p, const Json& reply,
                              const std::vector<Mutation>& table, bool at_time,
                              std::uint64_t now) {
  for (const Mutation& m : table) {
    Json mutated = reply;
    mutated[m.member] = m.value;
    auto result = road.verify(p, sign_reply(mutated), at_time, now);
    // Fatal because error() is read next and means something only for a failed result. The rows
    // after an accepted one are therefore not tried.
    ASSERT_FALSE(result.ok()) << m.member << " = " << m.value.dump();
    EXPECT_EQ(result.error(), PricingFailure::Mismatch) << m.member << " = " << m.value.dump();
  }
}

class ListingStageClosing : public ::testing::Test {
 protected:
  // run_to_claim uses ASSERT; GoogleTest skips the test body when a fatal failure was recorded
  // during SetUp.
  void SetUp() override { road.run_to_claim(); }
  // The listing as it should read once the update took effect, derived from the authority.
  // Settlement takes this snapshot as its readback, whereas the two forms for a write that is not
  // visible take road.before.
  ListingSnapshot expected_after() { return expand_listing_authority(road.authority).value(); }
  Road road;
};

TEST_F(ListingStageClosing, SettlementIsBuiltSignedAndItsReplyCheckedMemberByMember) {
  // The claim was made at T0 + 3, the readback at T0 + 4 and the request at T0 + 5, so the times
  // rise in the order of the events.
  Pending settle = ok_pending(build_listing_settlement_request(
      road.at(T0 + 5), road.binding, road.permit_ok, road.claim_ok, expected_after(), T0 + 4,
      kObservationId, kReadbackReference));
  EXPECT_EQ(settle.request["request_id"].get<std::string>().size(), 32U);
  EXPECT_TRUE(check_stage_binding(settle, road.execution));

  const Json reply = settlement_reply(settle, T0 + 5);
  expect_member_set_exact(road, settle, reply, true, T0 + 5);
  // Only one field of the snapshot is changed, to show that the readback is compared as a whole
  // and not just by price.
  Json other_readback = reply["readback"];
  other_readback["currently_rented"] = true;
  expect_mutations_refused(road, settle, reply,
                           {{"purpose", "installation_authenticated_readback_settlement"},
                            {"outcome", "not_sent"},
                            {"execution_id", "execution-9999999999"},
                            {"claim_id", "claim-9999999999999999"},
                            {"permit_id", "permit-999999999999"},
                            {"listing_authority_digest", kHexD},
                            {"body_digest", kHexD},
                            {"readback", other_readback},
                            {"observed_at", T0 + 3},
                            {"observation_id", "observation-9999999999"},
                            {"readback_reference", "other"},
                            {"readback_digest",
                             listing_update_digest(kListingSnapshotDomain, reply["readback"]).value()}},
                           true, T0 + 5);
  // issued_at may equal observed_at; one second earlier is refused.
  EXPECT_TRUE(road.verify(settle, settlement_reply(settle, T0 + 4), true, T0 + 5).ok());
  // The readback was made at T0 + 4, so a reply issued at T0 + 3 would confirm something not yet
  // observed.
  auto early = road.verify(settle, settlement_reply(settle, T0 + 3), true, T0 + 5);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error(), PricingFailure::Mismatch);
}

// Each case spoils one input of an otherwise valid settlement: a zero observation time, a readback
// that differs in text, and a claim reply that names another permit.
TEST_F(ListingStageClosing, SettleBuilderRefusals) {
  auto build = [&](const ListingSnapshot& readback, std::uint64_t observed_at,
                   const VerifiedPricingReply& claim_reply) {
    return build_listing_settlement_request(road.at(T0 + 5), road.binding, road.permit_ok,
                                            claim_reply, readback, observed_at, kObservationId,
                                            kReadbackReference);
  };
  // Taken before the first refusal and compared after the last. An equal count shows that the
  // builder checks its inputs before it draws any randomness.
  const std::size_t draws = road.random.calls();
  EXPECT_EQ(build(expected_after(), 0, road.claim_ok).error(), PricingFailure::Mismatch);
  ListingSnapshot other_price = expected_after();
  other_price.price = "0.000150";  // the same amount written otherwise
  EXPECT_EQ(build(other_price, T0 + 4, road.claim_ok).error(), PricingFailure::Mismatch);
  VerifiedPricingReply other_claim = road.claim_ok;
  other_claim.value["permit_id"] = "permit-999999999999";
  EXPECT_EQ(build(expected_after(), T0 + 4, other_claim).error(), PricingFailure::Mismatch);
  EXPECT_EQ(road.random.calls(), draws);  // nothing drawn for a refusal
}

// This form claims that the provider refused the post and that the listing is unchanged. The
// builder needs both: evidence of the refusal, and a readback equal to the snapshot from before
// the update, made no earlier than the refusal.
TEST_F(ListingStageClosing, AttemptNotAppliedRequestAndReply) {
  auto build = [&](const ListingAttemptEvidence& evidence, const ListingSnapshot& readback,
                   std::uint64_t observed_at) {
    return build_listing_attempt_not_applied_request(road.at(T0 + 5), road.binding,
                                                     road.permit_ok, road.claim_ok, evidence,
                                                     observation_of(readback, observed_at));
  };
  // observed_at equal to returned_at is built; one second earlier is not.
  Pending attempt = ok_pending(build(refusal(T0 + 4), road.before, T0 + 4));
  EXPECT_EQ(build(refusal(T0 + 5), road.before, T0 + 4).error(), PricingFailure::Mismatch);
  EXPECT_TRUE(attempt.request["payload"]["response_digest"].is_null());
  ListingSnapshot autoprice_off = road.before;
  // A single differing setting is enough to refuse, because the readback then no longer shows the
  // listing as it was before the update.
  autoprice_off.autoprice = false;
  EXPECT_EQ(build(refusal(), autoprice_off, T0 + 4).error(), PricingFailure::Mismatch);
  ListingAttemptEvidence throttled = refusal();
  // The outcome kind is still Rejected; only the status differs. So the builder looks at the
  // status too, and 429 doesn't count as proof that the write was not applied, while 404 does.
  throttled.provider_status = 429;
  EXPECT_EQ(build(throttled, road.before, T0 + 4).error(), PricingFailure::Mismatch);
  ReadbackObservation other_user = observation_of(road.before, T0 + 4);
  other_user.provider_userid = "04242";
  EXPECT_EQ(build_listing_attempt_not_applied_request(road.at(T0 + 5), road.binding,
                                                      road.permit_ok, road.claim_ok, refusal(),
                                                      other_user)
                .error(),
            PricingFailure::Mismatch);

  const Json reply = attempt_reply(attempt, T0 + 5);
  expect_member_set_exact(road, attempt, reply, true, T0 + 5);
  // Several rows are well formed but wrong for this request: status 400 where the evidence says
  // 404, a digest where the request has null, the text "1" for the number 1. The last row is
  // issued at T0 + 3, before the observation at T0 + 4.
  expect_mutations_refused(road, attempt, reply,
                           {{"remaining_provider_posts", 1},
                            {"send_authority", true},
                            {"provider_posts_attempted", 0},
                            {"maximum_provider_posts", "1"},
                            {"attempt_id", "ABC"},
                            {"request_id", "other-request-0123456789"},
                            {"request_digest", kHexD},
                            {"response_digest", kHexA},
                            {"provider_status", 400},
                            {"evidence_digest", kHexD},
                            {"auth_mode", "fresh_replacement"},
                            {"provider_userid", "4243"},
                            {"outcome", "settled"},
                            {"issued_at", T0 + 3}},
                           true, T0 + 5);
}

// For a post whose outcome is unknown, the observation must be made after the authority has ended,
// must not lie in the future, and may be at most 120 seconds old when the request is built.
TEST_F(ListingStageClosing, ObservedAfterUnknownTimeRulesAndReply) {
  auto build = [&](std::uint64_t now, std::uint64_t observed_at, const ListingSnapshot& readback) {
    return build_listing_observed_after_unknown_request(road.at(now), road.binding,
                                                        road.permit_ok, road.claim_ok,
                                                        observation_of(readback, observed_at));
  };
  // T0 + 31, the first second that is accepted. An observation at T0 + 30 itself is refused below.
  const std::uint64_t seen = kAuthorityUntil + 1;
  // An age of 120 seconds is still accepted, and 121 on the next line is not.
  EXPECT_TRUE(build(seen + 120, seen, road.before).ok());
  EXPECT_EQ(build(seen + 121, seen, road.before).error(), PricingFailure::Mismatch);
  // Here the observation is one second ahead of the clock of the request.
  EXPECT_EQ(build(seen, seen + 1, road.before).error(), PricingFailure::Mismatch);
  EXPECT_EQ(build(seen, kAuthorityUntil, road.before).error(), PricingFailure::Mismatch);
  // The write is visible: settle instead.
  EXPECT_EQ(build(seen, seen, expected_after()).error(), PricingFailure::Mismatch);

  Pending observed = ok_pending(build(seen, seen, road.before));
  const Json reply = observed_reply(observed, seen);
  expect_member_set_exact(road, observed, reply, true, seen);
  // Both deadlines are T0 + 30 in the valid reply, so one second either way is refused. The
  // resolution_id row is plain text where the valid reply has 64 hex digits.
  expect_mutations_refused(road, observed, reply,
                           {{"observation_kind", "price_superseded"},
                            {"prior_provider_outcome", "failed"},
                            {"send_deadline", kAuthorityUntil + 1},
                            {"authority_until", kAuthorityUntil - 1},
                            {"grant_id", "grant-2"},
                            {"currency", "LTC"},
                            {"resolution_id", "resolution"},
                            {"send_authority", true}},
                           true, seen);
  // Fresh: at most 120 s after the observation; a retained reply is untimed.
  EXPECT_TRUE(road.verify(observed, reply, true, seen + 120).ok());
  EXPECT_EQ(road.verify(observed, reply, true, seen + 121).error(), PricingFailure::Mismatch);
  EXPECT_TRUE(road.verify(observed, reply, false, 0).ok());
}

// There are two not-sent forms, one for before the dispatch claim and one for after it. Each
// passes its own validity check and fails the other, so neither can stand in for the other when an
// execution is closed.
TEST_F(ListingStageClosing, NotSentForms) {
  // expired_authority only from authority_until on; the clock does not apply.
  EXPECT_EQ(build_listing_not_sent_request(road.at(kAuthorityUntil - 1), road.binding,
                                           road.permit_ok, NotSentReason::ExpiredAuthority)
                .error(),
            PricingFailure::Mismatch);
  // Built at exactly T0 + 30. Since T0 + 29 is refused, the second at which the authority ends
  // already counts as expired.
  Pending expired = ok_pending(build_listing_not_sent_request(
      road.at(kAuthorityUntil), road.binding, road.permit_ok, NotSentReason::ExpiredAuthority));
  EXPECT_TRUE(is_valid_not_sent_before_claim(expired, road.execution));
  EXPECT_FALSE(is_valid_not_sent_after_dispatch_claim(expired, road.execution, kClaimId));

  // The claimed form is built at T0 + 4, with the authority still running. It rests on the claim
  // receipt and needs no expiry.
  Pending claimed = ok_pending(build_listing_claimed_not_sent_request(
      road.at(T0 + 4), road.binding, road.permit_ok, road.receipt));
  EXPECT_TRUE(is_valid_not_sent_after_dispatch_claim(claimed, road.execution, kClaimId));
  EXPECT_FALSE(is_valid_not_sent_before_claim(claimed, road.execution));
  ListingDispatchClaim other_body = road.receipt;
  // The receipt has to describe the same body as the permit. With another body digest it belongs
  // to a different update.
  other_body.body_digest = kHexD;
  EXPECT_EQ(build_listing_claimed_not_sent_request(road.at(T0 + 4), road.binding, road.permit_ok,
                                                   other_body)
                .error(),
            PricingFailure::Mismatch);
}

// Claiming opens the way to the one post, so it needs a permit that was checked against a time and
// is still running. Closing without a post needs neither condition to hold.
TEST_F(ListingStageClosing, ClaimBuilderNeedsALivePermit) {
  EXPECT_EQ(build_listing_claim_request(road.at(kAuthorityUntil), road.binding, road.permit_ok)
                .error(),
            PricingFailure::TimeWindow);
  VerifiedPricingReply stored = road.permit_ok;
  // T0 + 3 lies well inside the permit's window, so the refusal comes only from the reply having
  // been checked without a time.
  stored.at_time = false;
  EXPECT_EQ(build_listing_claim_request(road.at(T0 + 3), road.binding, stored).error(),
            PricingFailure::TimeWindow);
  // The not-sent builder takes the expired permit.
  EXPECT_TRUE(build_listing_not_sent_request(road.at(kAuthorityUntil + 100), road.binding,
                                             road.permit_ok, NotSentReason::CancelledBeforeClaim)
                  .ok());
}

// A pending closing request keeps the permit it was built from, and the check compares that permit
// and the binding with the execution. The claim and the settlement pass; the permit request, which
// comes before any execution exists, doesn't.
TEST_F(ListingStageClosing, StageBindingFollowsThePermitDigest) {
  Pending settle = ok_pending(build_listing_settlement_request(
      road.at(T0 + 5), road.binding, road.permit_ok, road.claim_ok, expected_after(), T0 + 4,
      kObservationId, kReadbackReference));
  EXPECT_TRUE(check_stage_binding(road.claim, road.execution));
  Pending altered = settle;
  // No other member is touched, and still the check fails, so even the wording of the permit's
  // reason is covered.
  altered.expected["permit"]["reason"] = "permitted-again";
  EXPECT_FALSE(check_stage_binding(altered, road.execution));
  PreparedListingExecutionV2 other = road.execution;
  other.binding.currency = "LTC";
  EXPECT_FALSE(check_stage_binding(settle, other));
  EXPECT_FALSE(check_stage_binding(road.permit, road.execution));
}

// Recovering asks again for the reply to an earlier request. The answer is either that original
// reply, verified against the original pending request, or a tombstone saying that the request was
// not recorded.
TEST_F(ListingStageClosing, RecoverFormsAndTheirReplies) {
  Pending recover = ok_pending(build_listing_claim_recover_request(road.at(T0 + 50), road.claim));
  // The recovered claim carries the same request digest as the service's claim reply.
  EXPECT_EQ(recover.request["payload"]["request_digest"], road.claim_ok.value["request_digest"]);
  // At T0 + 50 the claim has been expired for 20 seconds. The original text still verifies, but
  // the result is marked as not checked at a time, so it can't be taken for a live claim.
  auto recovered = verify_listing_update_recovery(recover, road.claim, road.claim_ok.text,
                                                  road.keys);
  ASSERT_TRUE(recovered.ok()) << int(code_of(recovered.error()));
  EXPECT_FALSE(recovered->at_time);

  EXPECT_EQ(build_listing_claim_recover_request(road.at(T0 + 50), road.permit).error(),
            PricingFailure::Mismatch);
  // Identical to the accepted claim except that its listing protocol is cleared, which all four
  // recover builders refuse.
  Pending provider_price = road.claim;
  provider_price.listing_protocol.reset();
  for (auto* builder : {&build_listing_claim_recover_request,
                        &build_listing_settlement_recover_request,
                        &build_listing_attempt_not_applied_recover_request,
                        &build_listing_observed_after_unknown_recover_request}) {
    EXPECT_EQ((*builder)(road.at(T0 + 50), provider_price).error(), PricingFailure::Mismatch);
  }

  // The general recover request of a permit, answered by a tombstone.
  Pending general = ok_pending(
      sign_listing_recover_request(testing::installation_signer(), road.random, T0 + 50,
                                   road.permit));
  // Issued 5 seconds before the recover request of T0 + 50, which is still accepted, although its
  // own expiry at T0 + 46 has passed by then.
  Json tombstone = reply_frame(kTypListingTombstone, T0 + 45);
  // The id and the intent are those of the original permit request, not of the recover request
  // that fetches the tombstone.
  tombstone["request_id"] = std::string(pending_request_id(road.permit));
  tombstone["request_intent"] = request_digest_of(road.permit);
  tombstone["expires_at"] = T0 + 46;
  tombstone["decision"] = "denied";
  tombstone["reason"] = "original_request_not_recorded";
  EXPECT_TRUE(verify_listing_update_recovery(general, road.permit, sign_reply(tombstone).dump(),
                                             road.keys)
                  .ok());
  // The same late tombstone is then offered to the claim recover request. That gives Mismatch and
  // not TimeWindow, so the kind of reply is judged before its age.
  tombstone["issued_at"] = T0 + 44;  // 6 s before the recover request
  tombstone["expires_at"] = T0 + 45;
  EXPECT_EQ(verify_listing_update_recovery(general, road.permit, sign_reply(tombstone).dump(),
                                           road.keys)
                .error(),
            PricingFailure::TimeWindow);
  // Only the general recover request may be answered by a tombstone.
  EXPECT_EQ(verify_listing_update_recovery(recover, road.claim, sign_reply(tombstone).dump(),
                                           road.keys)
                .error(),
            PricingFailure::Mismatch);
}

// The claim reply is what lets the one post go out, so its ids, digests, authority and post limit
// must match the permit exactly. A limit of 2 is refused, and so is the text "1".
TEST_F(ListingStageClosing, ClaimReplyMutationsAreRefused) {
  const Json reply = road.claim_reply(road.claim);
  expect_member_set_exact(road, road.claim, reply, true, T0 + 3);
  expect_mutations_refused(road, road.claim, reply,
                           {{"purpose", "dispatch_claim"},
                            {"claim_id", "short"},
                            {"execution_id", "execution-9999999999"},
                            {"permit_id", "permit-999999999999"},
                            {"listing_authority_digest", kHexD},
                            {"body_digest", kHexD},
                            {"maximum_provider_posts", 2},
                            {"maximum_provider_posts", "1"},
                            {"listing_authority", Json::object()},
                            {"request_digest", kHexD}},
                           true, T0 + 3);
  // A claim that does not expire with the permit's authority is not accepted.
  Json late = reply;
  // The permit ends at T0 + 30, and a claim lasting to T0 + 31 would outlive it by one second.
  late["expires_at"] = kAuthorityUntil + 1;
  EXPECT_FALSE(road.verify(road.claim, sign_reply(late), true, T0 + 3).ok());
}

}  // namespace
}  // namespace bw::stage_test
