/*
 * Checks the rules around a listing update at their boundary values: which evidence of a failed
 * attempt counts and how it is digested, how requests and replies are signed, sized and timed, and
 * which closing verdict follows from a readback. Tests that need a claim call run_to_claim first
 * and then vary one input at a time, so that each asserted failure has one cause. Times are mostly
 * offsets from T0, with the claim reply issued at T0 + 3 and its authority ending at
 * kAuthorityUntil.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/listing_update/attempt_evidence.h"
#include "core/listing_update/closing_choice.h"
#include "core/listing_update/listing_signing.h"
#include "core/listing_update/stage_request_checker.h"
#include "core/tests/listing_update/stage_fixture.h"
#include "testing/clock_allowance.h"

namespace bw::stage_test {
namespace {

TEST(ListingStageEvidence, ValidityTable) {
  struct Case {
    AttemptOutcomeKind kind;
    std::uint16_t status;
    std::optional<std::string> digest;
    bool valid;
  };
  const std::optional<std::string> none;
  // Under Rejected, status 200 needs a digest, while 404 passes with or without one. The
  // Authentication rows pass with 401 or 403 and no digest. Sixty-four capital A's are refused
  // although A is a hex digit, so the case of a digest matters.
  const Case cases[] = {
      {AttemptOutcomeKind::Rejected, 200, kHexA, true},
      {AttemptOutcomeKind::Rejected, 200, none, false},
      {AttemptOutcomeKind::Rejected, 404, none, true},
      {AttemptOutcomeKind::Rejected, 404, kHexA, true},
      {AttemptOutcomeKind::Rejected, 404, std::string(64, 'A'), false},
      {AttemptOutcomeKind::Rejected, 429, none, false},
      {AttemptOutcomeKind::Rejected, 408, none, false},
      {AttemptOutcomeKind::Rejected, 401, none, false},
      {AttemptOutcomeKind::Rejected, 500, none, false},
      {AttemptOutcomeKind::Authentication, 401, none, true},
      {AttemptOutcomeKind::Authentication, 403, none, true},
      {AttemptOutcomeKind::Authentication, 401, kHexA, false},
      {AttemptOutcomeKind::Authentication, 404, none, false},
  };
  for (const Case& c : cases) {
    ListingAttemptEvidence evidence{c.kind, c.status, c.digest, 100};
    // The predicate and the classifier run on the same row, so the two cannot drift apart on what
    // counts as evidence.
    EXPECT_EQ(is_valid_listing_attempt_evidence(evidence), c.valid) << c.status;
    EXPECT_EQ(classify_provider_attempt_response(c.kind, c.status, c.digest, 100).has_value(),
              c.valid);
  }
  // The same 404 passes in the table at time 100; a time of zero alone makes it invalid.
  EXPECT_FALSE(classify_provider_attempt_response(AttemptOutcomeKind::Rejected, 404, none, 0));
}

TEST(ListingStageEvidence, DigestIsPinnedAndStrict) {
  const ListingAttemptEvidence evidence{AttemptOutcomeKind::Rejected, 404, std::nullopt, 100};
  // SHA-256 of the hand-written canonical text of the domain object.
  const std::string pinned = "f186990db4f7890a9cc18df1589d049a88cd18750a4c0b7a4ab5089a1eb2247d";
  // The digest covers the three ids and both digests as well as the evidence, which ties the
  // evidence to one particular attempt.
  auto digest = build_attempt_not_applied_evidence(evidence, "e1", "c1", "p1", kHexA, kHexB);
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(*digest, pinned);

  Json payload = {{"execution_id", "e1"}, {"claim_id", "c1"},      {"permit_id", "p1"},
                  {"listing_authority_digest", kHexA}, {"body_digest", kHexB},
                  {"evidence_digest", pinned}};
  EXPECT_TRUE(check_attempt_evidence_digest(payload, evidence));
  payload["evidence_digest"] = nullptr;  // no text never matches
  EXPECT_FALSE(check_attempt_evidence_digest(payload, evidence));
  payload["evidence_digest"] = pinned;
  // The pinned digest was made for claim "c1". With "c2" in the payload it no longer matches, so
  // the check depends on the payload's own ids and not just on the evidence.
  payload["claim_id"] = "c2";
  EXPECT_FALSE(check_attempt_evidence_digest(payload, evidence));
  // An identifier that cannot be digested (not UTF-8) never matches either.
  payload["claim_id"] = std::string("\xff", 1);
  EXPECT_FALSE(check_attempt_evidence_digest(payload, evidence));
}

TEST(ListingStageSigning, RefusalsComeBeforeAnyRandomDraw) {
  Road road;
  testing::ScriptedRandom random;
  const Json payload = {{"execution_id", kExecutionId}, {"claim_id", kClaimId}};
  Binding other = road.binding;
  // Differs from the signer's session id in the last character only.
  other.session_id = "0123456789abcdef0123456789abcdee";
  EXPECT_EQ(sign_listing_update_request(testing::installation_signer(), random, T0,
                                        kOpSettlementRecover, other, payload, Json::object())
                .error(),
            PricingFailure::Mismatch);
  Binding epoch = road.binding;
  // The signer is bound to epoch 7, so a binding for epoch 8 belongs to another activation.
  epoch.activation_epoch = 8;
  EXPECT_EQ(sign_listing_update_request(testing::installation_signer(), random, T0,
                                        kOpSettlementRecover, epoch, payload, Json::object())
                .error(),
            PricingFailure::Mismatch);
  // Operation names are matched with case: a capital P is enough for a refusal.
  EXPECT_EQ(sign_listing_update_request(testing::installation_signer(), random, T0,
                                        "Pricing_settlement_recover", road.binding, payload,
                                        Json::object())
                .error(),
            PricingFailure::Mismatch);
  // One random source served all three refusals, so a count of zero shows that none of them got as
  // far as drawing a request id.
  EXPECT_EQ(random.calls(), 0U);

  testing::FailingRandom failing;
  // These inputs are valid, so the draw is reached, and its failure is reported as Malformed,
  // distinct from the Mismatch of a refused binding.
  EXPECT_EQ(sign_listing_update_request(testing::installation_signer(), failing, T0,
                                        kOpSettlementRecover, road.binding, payload,
                                        Json::object())
                .error(),
            PricingFailure::Malformed);

  // Both calls have the same time and payload, so only the random draw can make the ids differ.
  auto a = sign_listing_update_request(testing::installation_signer(), random, T0,
                                       kOpSettlementRecover, road.binding, payload, Json::object());
  auto b = sign_listing_update_request(testing::installation_signer(), random, T0,
                                       kOpSettlementRecover, road.binding, payload, Json::object());
  ASSERT_TRUE(a.ok() && b.ok());
  const std::string id = a->request["request_id"].get<std::string>();
  EXPECT_EQ(id.size(), 32U);
  EXPECT_NE(id, b->request["request_id"].get<std::string>());
  // Each id takes 24 random bytes, which base64 writes as 32 characters. Two signed requests make
  // 48 bytes; the refused calls above added nothing.
  EXPECT_EQ(random.bytes_drawn(), 48U);
  EXPECT_EQ(a->request.size(), 9U);
  EXPECT_TRUE(check_listing_update_pending(*a));
}

TEST(ListingStageSigning, PendingRecordSizeLimit) {
  Road road;
  road.run_to_claim();
  // The claim's expected permit carries an extra member that fills the record.
  auto claim_with_note = [&](std::size_t pad) {
    VerifiedPricingReply permit = road.permit_ok;
    permit.value["note"] = std::string(pad, 'x');
    return build_listing_claim_request(road.at(T0 + 3), road.binding, permit);
  };
  // The frame around the note has no fixed size known here, so a first record with 1000 characters
  // is measured and the rest is computed. Each 'x' needs no escape and adds one byte: a probe 600
  // bytes under the limit would give a pad of 1600.
  auto probe = claim_with_note(1000);
  ASSERT_TRUE(probe.ok());
  const std::size_t size = write_pending_text(*probe).value().size();
  const std::size_t pad = 1000 + (kMaxPendingTextBytes - size);
  auto at_limit = claim_with_note(pad);
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(write_pending_text(*at_limit).value().size(), kMaxPendingTextBytes);
  // One byte over is refused when the request is built, so an oversized pending record is never
  // handed to the caller.
  auto over = claim_with_note(pad + 1);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), PricingFailure::TooLarge);
}

TEST(ListingStageSigning, ReplySizeLimit) {
  Road road;
  road.run_to_claim();
  std::string text = road.claim_reply(road.claim).dump();
  text.resize(kMaxPricingReplyBytes, ' ');  // trailing white space is allowed
  EXPECT_TRUE(verify_listing_update_reply(road.claim, text, road.keys, true, T0 + 3).ok());
  // The added byte is white space too, so only the length can explain the refusal.
  text.push_back(' ');
  EXPECT_EQ(verify_listing_update_reply(road.claim, text, road.keys, true, T0 + 3).error(),
            PricingFailure::TooLarge);
}

TEST(ListingStageSigning, ReplyFrameWindowAndSignature) {
  Road road;
  road.run_to_claim();
  Json reply = road.claim_reply(road.claim);
  // Issued 5 s before the request passes, 6 s fails.
  Json early = reply;
  // T0 + 3 is the time of the claim request; the offsets are measured from there.
  early["issued_at"] = T0 + 3 - 5;
  // The clock argument is 0 and the reply still passes, so with false the reader's clock plays no
  // part and only the distance from the request is tested.
  EXPECT_TRUE(road.verify(road.claim, sign_reply(early), false, 0).ok());
  early["issued_at"] = T0 + 3 - 6;
  EXPECT_EQ(road.verify(road.claim, sign_reply(early), false, 0).error(),
            PricingFailure::TimeWindow);
  // The claim reply, issued at T0 + 3, checked up to 5 s before that.
  testing::expect_five_seconds_of_clock_allowance([&](std::uint64_t ahead) {
    return road.verify(road.claim, reply, true, T0 + 3 - ahead).ok();
  });
  // The end is exclusive: at exactly kAuthorityUntil the reply is already too late.
  EXPECT_EQ(road.verify(road.claim, reply, true, kAuthorityUntil).error(),
            PricingFailure::TimeWindow);
  // Changed after signing.
  Json forged = reply;
  forged["claim_id"] = "claim-forged-0123456789";
  EXPECT_EQ(road.verify(road.claim, forged, true, T0 + 3).error(), PricingFailure::Signature);
  // A repeated member is refused by the strict reader.
  std::string text = reply.dump();
  // Index 1 is just after the opening brace, so the false claim id comes first and the signed one
  // second. A lenient reader that keeps the last value would see the signed reply unchanged and
  // accept it.
  text.insert(1, "\"claim_id\":\"claim-forged-0123456789\",");
  EXPECT_EQ(verify_listing_update_reply(road.claim, text, road.keys, true, T0 + 3).error(),
            PricingFailure::Malformed);
}

TEST(ListingStageSigning, DispatchClaimAllowsFiveSecondsOfClockDifference) {
  Road road;
  road.run_to_claim();
  // The claim reply was issued at T0 + 3; its expiry is the authority's end.
  testing::expect_five_seconds_of_clock_allowance([&](std::uint64_t ahead) {
    return accept_dispatch_claim(road.claim_ok, road.claim, road.execution, T0 + 3 - ahead).ok();
  });
  EXPECT_EQ(accept_dispatch_claim(road.claim_ok, road.claim, road.execution, kAuthorityUntil)
                .error(),
            PricingFailure::TimeWindow);
}

TEST(ListingStageClosingChoice, VerdictTable) {
  Road road;
  const auto& authority = road.authority;
  const ListingSnapshot before = road.before;
  // The snapshot the listing shows once the authorised change has been applied.
  const ListingSnapshot after = expand_listing_authority(authority).value();
  const std::optional<ListingAttemptEvidence> unknown;
  // The time of the evidence, T0 + 4, counts below: a readback must not be older than it.
  const std::optional<ListingAttemptEvidence> refused =
      ListingAttemptEvidence{AttemptOutcomeKind::Rejected, 404, std::nullopt, T0 + 4};
  const std::uint64_t later = kAuthorityUntil + 1;

  // A readback that shows the authorised result settles the update even with no evidence about the
  // attempt.
  EXPECT_EQ(choose_listing_closing(authority, kAuthorityUntil, after, unknown, T0 + 4, T0 + 4)
                .verdict,
            ListingClosingVerdict::Settle);
  EXPECT_EQ(choose_listing_closing(authority, kAuthorityUntil, before, refused, T0 + 4, T0 + 4)
                .verdict,
            ListingClosingVerdict::AttemptNotApplied);
  // Unchanged, but read before the refusal returned: one more readback decides.
  auto early = choose_listing_closing(authority, kAuthorityUntil, before, refused, T0 + 3, T0 + 3);
  EXPECT_EQ(early.verdict, ListingClosingVerdict::ReadBackAfter);
  EXPECT_EQ(early.not_before, T0 + 4);
  // Without evidence the attempt could still take effect while the authority runs, so an unchanged
  // listing proves nothing before kAuthorityUntil + 1.
  auto wait = choose_listing_closing(authority, kAuthorityUntil, before, unknown, T0 + 4, T0 + 4);
  EXPECT_EQ(wait.verdict, ListingClosingVerdict::ReadBackAfter);
  EXPECT_EQ(wait.not_before, kAuthorityUntil + 1);
  // At that first permitted second the same unchanged snapshot does decide, although what became
  // of the attempt stays unknown.
  auto resolved = choose_listing_closing(authority, kAuthorityUntil, before, unknown, later, later);
  EXPECT_EQ(resolved.verdict, ListingClosingVerdict::ObservedAfterUnknown);
  EXPECT_EQ(resolved.observation_kind, UnchangedReadbackKind::BeforeObserved);

  ListingSnapshot hours = before;
  // With this value the snapshot equals neither the state before nor the authorised one.
  hours.min_hours = 5;
  EXPECT_EQ(choose_listing_closing(authority, kAuthorityUntil, hours, unknown, later, later).cause,
            NeedsAttentionCause::OtherMembersChanged);
  // The same snapshot gets another cause when a refusal is on record, because a refused attempt
  // does not account for a changed listing.
  EXPECT_EQ(choose_listing_closing(authority, kAuthorityUntil, hours, refused, later, later).cause,
            NeedsAttentionCause::RefusedButChanged);
  ListingSnapshot broken = before;
  // A leading zero makes the price text invalid, and this is reported ahead of any comparison with
  // the expected states.
  broken.price = "01";
  EXPECT_EQ(choose_listing_closing(authority, kAuthorityUntil, broken, unknown, later, later).cause,
            NeedsAttentionCause::InvalidReadback);
  // The unchanged readback with unknown evidence was resolved above. For a settings operation the
  // same inputs go to a person instead.
  auto settings = testing_listing::authority_for(testing_listing::settings_operation(), before,
                                                 kAuthorityUntil);
  auto settings_choice =
      choose_listing_closing(settings, kAuthorityUntil, before, unknown, later, later);
  EXPECT_EQ(settings_choice.verdict, ListingClosingVerdict::NeedsAttention);
  EXPECT_EQ(settings_choice.cause, NeedsAttentionCause::SettingsOutcomeUnknown);
}

}  // namespace
}  // namespace bw::stage_test
