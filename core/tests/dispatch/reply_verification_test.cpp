/*
 * Holds signed pricing replies against the pending record they answer, through a timed check that
 * is given the local clock and an untimed one that is not. For challenge, recommendation and
 * permit there is a builder for a good reply; tables of changes then alter it, sign it again and
 * name the expected failure, so the code points at the rule that refused it. The remaining tests
 * cover the clock window, the size limit, signatures, how a verified reply is matched to its
 * record, and the bytes sent as a request body.
 */
#include "core/dispatch/reply_dispatch.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/json/json_values.h"
#include "core/pricing/pending.h"
#include "core/pricing/reply_verification.h"
#include "core/pricing/request_payloads.h"
#include "core/tests/pricing/pricing_fixture.h"
#include "testing/test_keys.h"
#include "testing/clock_allowance.h"

namespace bw::pricing_test {
namespace {
using F = PricingFailure;

// Five seconds after issue, so good replies are already issued and not yet expired in timed
// checks.
constexpr std::uint64_t kNow = kIssuedAt + 5;

Pending challenge_record() {
  return signed_request("pricing_challenge", test_binding(), challenge_payload(test_binding()));
}

Json challenge_reply(const Pending& pending) {
  Json reply = reply_frame(pending, "brackenway_pricing_challenge");
  reply["challenge_id"] = kChallengeId;
  return reply;
}

Pending recommend_record() {
  return signed_request("pricing_recommend", test_binding(), Json{{"challenge_id", kChallengeId}});
}

// Used both as a reply member and as the input of its digest, so the two agree until a row changes
// one of them.
Json pricing_context() { return Json{{"scope", "single_rig_v2"}, {"market", kDigestA}}; }

Json recommendation_reply(const Pending& pending) {
  Json reply = economics_members(reply_frame(pending, "brackenway_pricing_recommendation"));
  reply["challenge_id"] = kChallengeId;
  reply["pricing_context"] = pricing_context();
  // The digest is sent beside the context and has to match it; the "pricing_context changed" row
  // alters the context and leaves this value stale.
  reply["pricing_context_digest"] = digest_of("context", pricing_context());
  reply["decision"] = "price";
  reply["candidate_price"] = kPrice;
  reply["market_snapshot_id"] = kDigestB;
  return reply;
}

// Carries an expectation besides the payload. The permit reply is held to both: execution_id, for
// instance, comes from the payload, and the economics references from the expectation.
Pending permit_record() {
  return signed_request("pricing_permit", test_binding(), permit_payload(), permit_expectation());
}

Json permit_reply(const Pending& pending) {
  Json reply = economics_members(reply_frame(pending, "brackenway_pricing_permit"));
  reply["decision"] = "permit";
  reply["challenge_id"] = kChallengeId;
  reply["pricing_context_digest"] = kDigestA;
  reply["market_snapshot_id"] = kDigestB;
  reply["candidate_price"] = kPrice;
  reply["provider_item"] = provider_item();
  // Computed from the same item that the reply carries. A row that changes the item must compute
  // this again if it wants to reach a rule other than the digest.
  reply["item_digest"] = digest_of("provider-item", provider_item());
  reply["uses"] = 1;
  reply["execution_id"] = kExecutionId;
  reply["recommendation_id"] = kRecommendationId;
  return reply;
}

// Starts from a good permit and removes the five members that grant something. Challenge, context
// digest and snapshot stay, since a denial must still say what it denies.
Json denial_reply(const Pending& pending) {
  Json reply = permit_reply(pending);
  for (const char* name : {"provider_item", "item_digest", "uses", "execution_id",
                           "recommendation_id"}) {
    reply.erase(name);
  }
  reply["decision"] = "denied";
  reply["candidate_price"] = nullptr;
  // Set to null and not removed: a live denial has to carry these members, as the row without them
  // shows. The price is freer and may be null or absent.
  for (std::string_view name : kEconomicsReferenceMembers) reply[std::string(name)] = nullptr;
  return reply;
}

// Signs on every call, so a changed reply never fails merely for a stale signature.
PricingResult<VerifiedPricingReply> check_timed(const Pending& pending, const Json& reply,
                                                std::uint64_t now = kNow) {
  return verify_pricing_reply_for_recovery(pending, sign_reply(reply), test_keys(), now);
}

// Runs one text through both forms, which must agree on a good reply and differ in at_time alone:
// true when a clock was compared, false when not.
void expect_accepted(const Pending& pending, const Json& reply, const char* what) {
  const std::string text = sign_reply(reply);
  auto timed = verify_pricing_reply_for_recovery(pending, text, test_keys(), kNow);
  ASSERT_TRUE(timed.ok()) << what << ": " << int(code_of(timed.error()));
  EXPECT_TRUE(timed->at_time);
  // The result keeps the reply exactly as received, byte for byte, and not a version written out
  // again.
  EXPECT_EQ(timed->text, text);
  auto untimed = verify_pricing_reply(pending, text, test_keys());
  ASSERT_TRUE(untimed.ok()) << what << ": " << int(code_of(untimed.error()));
  EXPECT_FALSE(untimed->at_time);
}

void expect_mutations_refused(const Pending& pending, const Json& good,
                              const std::vector<ReplyMutation>& table) {
  for (const auto& m : table) {
    Json reply = good;
    m.change(reply);
    auto result = check_timed(pending, reply);
    // Leaves the helper at the first reply wrongly accepted, so later rows of that table are not
    // run. A wrong code alone is noted and the loop goes on.
    ASSERT_FALSE(result.ok()) << m.name;
    EXPECT_EQ(result.error(), m.code) << m.name << " gave " << int(code_of(result.error()));
  }
}

// Members every pricing reply carries, whatever it answers.
const std::vector<ReplyMutation>& frame_mutations() {
  // Static, so the table is built once and shared by the tests of the three operations. On time, a
  // reply issued at kNow + 6 is one second beyond the five allowed for clocks that differ, while
  // one expiring at exactly kNow is already refused: the allowance does not extend expiry. A
  // signing_key_id that is missing or not text is a Mismatch; a text naming no trusted key is a
  // Signature failure.
  static const std::vector<ReplyMutation> table = {
      {"signing_key_id a number", [](Json& r) { r["signing_key_id"] = 1; }, F::Mismatch},
      {"signing_key_id missing", [](Json& r) { r.erase("signing_key_id"); }, F::Mismatch},
      {"signing_key_id unknown", [](Json& r) { r["signing_key_id"] = "brackenway-ed25519-v2"; },
       F::Signature},
      {"generation 8", [](Json& r) { r["generation"] = 8; }, F::Mismatch},
      {"generation as text", [](Json& r) { r["generation"] = "7"; }, F::Mismatch},
      {"account_id", [](Json& r) { r["account_id"] = "account-2"; }, F::Mismatch},
      {"grant_id", [](Json& r) { r["grant_id"] = "grant-2"; }, F::Mismatch},
      {"currency", [](Json& r) { r["currency"] = "LTC"; }, F::Mismatch},
      {"policy_digest missing", [](Json& r) { r.erase("policy_digest"); }, F::Mismatch},
      {"activation_epoch", [](Json& r) { r["activation_epoch"] = 8; }, F::Mismatch},
      {"schema_version 3", [](Json& r) { r["schema_version"] = 3; }, F::Mismatch},
      {"schema_version as text", [](Json& r) { r["schema_version"] = "2"; }, F::Mismatch},
      {"protocol", [](Json& r) { r["protocol"] = "velmorant.brackenway.listing-update/v2"; },
       F::Mismatch},
      {"issuer", [](Json& r) { r["issuer"] = "https://example.invalid"; }, F::Mismatch},
      {"audience", [](Json& r) { r["audience"] = "velmorant-brackenway-web"; }, F::Mismatch},
      {"product_id", [](Json& r) { r["product_id"] = "cobalt_windmill"; }, F::Mismatch},
      {"request_id", [](Json& r) { r["request_id"] = "BBECAwQFBgcICQoLDA0ODxAREhMUFRYX"; },
       F::Mismatch},
      {"request_intent", [](Json& r) { r["request_intent"] = kDigestE; }, F::Mismatch},
      {"issued_at missing", [](Json& r) { r.erase("issued_at"); }, F::Mismatch},
      {"expires_at negative", [](Json& r) { r["expires_at"] = -1; }, F::Mismatch},
      {"expires_at equals issued_at", [](Json& r) { r["expires_at"] = kIssuedAt; },
       F::TimeWindow},
      {"issued over 5 s after the local clock", [](Json& r) { r["issued_at"] = kNow + 6; },
       F::TimeWindow},
      {"expired at the local clock", [](Json& r) { r["expires_at"] = kNow; }, F::TimeWindow},
      {"typ of another operation",
       [](Json& r) { r["typ"] = "brackenway_pricing_recovery_tombstone"; }, F::Mismatch},
      {"typ missing", [](Json& r) { r.erase("typ"); }, F::Mismatch},
  };
  return table;
}

TEST(PricingReplyVerification, ChallengeReplyAndItsOneMemberMutations) {
  const Pending pending = challenge_record();
  const Json good = challenge_reply(pending);
  expect_accepted(pending, good, "challenge");
  expect_mutations_refused(pending, good, frame_mutations());
  // A single-rig challenge may not carry cohort members at all: even an empty array is refused, so
  // presence counts and not content.
  expect_mutations_refused(
      pending, good,
      {
          {"cohort members on a single-rig challenge",
           [](Json& r) { r["cohort_members"] = Json::array(); }, F::Mismatch},
          {"cohort digest on a single-rig challenge", [](Json& r) { r["cohort_digest"] = kDigestA; },
           F::Mismatch},
          {"a price without a price decision", [](Json& r) { r["candidate_price"] = kPrice; },
           F::Mismatch},
      });
}

TEST(PricingReplyVerification, RecommendationReplyAndItsOneMemberMutations) {
  const Pending pending = recommend_record();
  const Json good = recommendation_reply(pending);
  expect_accepted(pending, good, "price recommendation");
  expect_mutations_refused(pending, good, frame_mutations());
  // Price failures come in two kinds. Text that breaks the number format gives Decimal, such as
  // "0.000120" with its trailing zero or a value with 13 fraction digits. A price that is not text
  // at all gives Mismatch.
  expect_mutations_refused(
      pending, good,
      {
          {"challenge_id", [](Json& r) { r["challenge_id"] = "challenge-9999999999"; },
           F::Mismatch},
          {"pricing_context changed", [](Json& r) { r["pricing_context"]["market"] = kDigestB; },
           F::Mismatch},
          {"pricing_context_digest missing", [](Json& r) { r.erase("pricing_context_digest"); },
           F::Mismatch},
          {"unknown decision", [](Json& r) { r["decision"] = "permit_later"; }, F::Mismatch},
          {"hold with a price", [](Json& r) {
             // The economics references are nulled as a hold requires, which leaves the price as
             // the one thing wrong.
             r["decision"] = "hold";
             for (auto name : kEconomicsReferenceMembers) r[std::string(name)] = nullptr;
           }, F::Mismatch},
          {"price without market_snapshot_id", [](Json& r) { r.erase("market_snapshot_id"); },
           F::Mismatch},
          {"price not canonical", [](Json& r) { r["candidate_price"] = "0.000120"; }, F::Decimal},
          {"price of 13 fraction digits", [](Json& r) { r["candidate_price"] = "0.0000000000001"; },
           F::Decimal},
          {"price as a number", [](Json& r) { r["candidate_price"] = 1; }, F::Mismatch},
          {"one economics member missing", [](Json& r) { r.erase("fx_reference"); },
           F::Mismatch},
          {"economics in upper case",
           [](Json& r) { r["fx_reference"] = std::string(64, 'E'); }, F::Mismatch},
          {"economics null on a price", [](Json& r) {
             for (auto name : kEconomicsReferenceMembers) r[std::string(name)] = nullptr;
           }, F::Mismatch},
          {"all economics missing (live)", [](Json& r) {
             // The same reply passes the untimed check further down; the live check insists on
             // these members.
             for (auto name : kEconomicsReferenceMembers) r.erase(std::string(name));
           }, F::Mismatch},
          {"shared member on a single-rig reply", [](Json& r) { r["common_candidate"] = kPrice; },
           F::Mismatch},
      });

  Json hold = good;
  hold["decision"] = "hold";
  // A hold needs no price member at all, but it does carry the economics references as nulls.
  hold.erase("candidate_price");
  for (auto name : kEconomicsReferenceMembers) hold[std::string(name)] = nullptr;
  expect_accepted(pending, hold, "hold without price");

  // Older stored replies carry no economics members: read again untimed only.
  Json older = good;
  for (auto name : kEconomicsReferenceMembers) older.erase(std::string(name));
  EXPECT_TRUE(verify_pricing_reply(pending, sign_reply(older), test_keys()).ok());
  // Nothing about the times is wrong here, so the answer is Mismatch: the timed form is stricter
  // about members, not just about the clock.
  auto live = verify_pricing_reply_for_recovery(pending, sign_reply(older), test_keys(), kNow);
  ASSERT_FALSE(live.ok());
  EXPECT_EQ(live.error(), F::Mismatch);
}

TEST(PricingReplyVerification, PermitReplyAndItsOneMemberMutations) {
  const Pending pending = permit_record();
  const Json good = permit_reply(pending);
  expect_accepted(pending, good, "permit");
  expect_mutations_refused(pending, good, frame_mutations());
  // Two limits meet on expiry. A permit living 31 seconds breaks the 30-second maximum and gives
  // Mismatch. One expiring at kIssuedAt + 41 breaks that maximum too, but reports TimeWindow, so
  // the end of the authority is checked first.
  expect_mutations_refused(
      pending, good,
      {
          {"expires after the authority",
           [](Json& r) { r["expires_at"] = kIssuedAt + 41; }, F::TimeWindow},
          {"lives 31 seconds", [](Json& r) { r["expires_at"] = kIssuedAt + 31; }, F::Mismatch},
          {"provider item with a third member", [](Json& r) { r["provider_item"]["note"] = 1; },
           F::Mismatch},
          {"price in another currency", [](Json& r) {
             // Moves the price under another currency's name without changing the amount; the
             // currency has to be that of the record.
             r["provider_item"]["price"]["LTC"] = r["provider_item"]["price"]["BTC"];
             r["provider_item"]["price"].erase("BTC");
           }, F::Mismatch},
          {"inner price with another member",
           [](Json& r) { r["provider_item"]["price"]["BTC"]["autoprice"] = false; }, F::Mismatch},
          {"inner price differs",
           [](Json& r) { r["provider_item"]["price"]["BTC"]["price"] = "0.00013"; }, F::Mismatch},
          {"unit in upper case", [](Json& r) { r["provider_item"]["price"]["type"] = "TH"; },
           F::Mismatch},
          {"uses 2", [](Json& r) { r["uses"] = 2; }, F::Mismatch},
          {"uses as text", [](Json& r) { r["uses"] = "1"; }, F::Mismatch},
          {"item_digest", [](Json& r) { r["item_digest"] = kDigestA; }, F::Mismatch},
          {"item of another rig", [](Json& r) {
             r["provider_item"]["id"] = 124;
             // Digests the changed item again, so the refusal comes from the rig id and not from a
             // digest that no longer fits.
             r["item_digest"] = digest_of("provider-item", r["provider_item"]);
           }, F::Mismatch},
          {"execution_id", [](Json& r) { r["execution_id"] = "execution-9999999999"; },
           F::Mismatch},
          {"recommendation_id missing", [](Json& r) { r.erase("recommendation_id"); },
           F::Mismatch},
          {"decision price on a permit", [](Json& r) { r["decision"] = "price"; }, F::Mismatch},
          {"economics differ from the expectation",
           [](Json& r) { r["fx_reference"] = kDigestA; }, F::Mismatch},
          {"expected challenge_id differs",
           [](Json& r) { r["challenge_id"] = "challenge-9999999999"; }, F::Mismatch},
          {"expected candidate price differs", [](Json& r) { r["candidate_price"] = "0.00013"; },
           F::Mismatch},
      });

  Json thirty = good;
  // The longest life accepted; one second more is refused in the table above.
  thirty["expires_at"] = kIssuedAt + 30;
  expect_accepted(pending, thirty, "permit of 30 seconds");
}

TEST(PricingReplyVerification, DenialMaySkipPriceAndEconomicsButNothingElse) {
  const Pending pending = permit_record();
  const Json good = denial_reply(pending);
  expect_accepted(pending, good, "denial");
  Json no_price = good;
  no_price.erase("candidate_price");
  expect_accepted(pending, no_price, "denial without a price");
  // A denial must not hold anything usable: neither a price nor economics references may have a
  // value. It is also bound to the same market snapshot as the expectation, and "hold", though
  // valid for a recommendation, is no answer to a permit request.
  expect_mutations_refused(
      pending, good,
      {
          {"denial with a price", [](Json& r) { r["candidate_price"] = kPrice; }, F::Mismatch},
          {"denial with an economics reference",
           [](Json& r) { r = economics_members(r); }, F::Mismatch},
          {"denial without economics members (live)", [](Json& r) {
             // Absent is not the same as null: the price may be dropped from a live denial, these
             // members may not.
             for (auto name : kEconomicsReferenceMembers) r.erase(std::string(name));
           }, F::Mismatch},
          {"denial of another snapshot", [](Json& r) { r["market_snapshot_id"] = kDigestC; },
           F::Mismatch},
          {"unknown permit decision", [](Json& r) { r["decision"] = "hold"; }, F::Mismatch},
      });
}

TEST(PricingReplyVerification, TimedWindowAllowsFiveSecondsOfClockDifference) {
  const Pending pending = challenge_record();
  const Json reply = challenge_reply(pending);
  // Expiry is exclusive: the reply is good at second 19 and refused at second 20, with no
  // allowance for clock difference on this side.
  EXPECT_TRUE(check_timed(pending, reply, kIssuedAt + 19).ok());
  EXPECT_EQ(check_timed(pending, reply, kIssuedAt + 20).error(), F::TimeWindow);
  EXPECT_EQ(check_timed(pending, reply, kIssuedAt - 6).error(), F::TimeWindow);
  // Here ahead is how many seconds the reply's issue time lies in the local clock's future. Five
  // is allowed, and the line above shows six refused.
  testing::expect_five_seconds_of_clock_allowance(
      [&](std::uint64_t ahead) { return check_timed(pending, reply, kIssuedAt - ahead).ok(); });
  // The untimed form reads a stored reply long after it expired.
  EXPECT_TRUE(verify_pricing_reply(pending, sign_reply(reply), test_keys()).ok());
}

TEST(PricingReplyVerification, SizeIsBoundedBeforeReading) {
  const Pending pending = challenge_record();
  std::string text = sign_reply(challenge_reply(pending));
  // The padding length below is an unsigned subtraction, which would wrap to a huge number if the
  // reply were already over the limit.
  ASSERT_LT(text.size(), kMaxPricingReplyBytes);
  // Spaces after the object are JSON whitespace and not part of what was signed, so the signature
  // still verifies.
  text.append(kMaxPricingReplyBytes - text.size(), ' ');
  EXPECT_TRUE(verify_pricing_reply(pending, text, test_keys()).ok());
  EXPECT_EQ(verify_pricing_reply(pending, text + " ", test_keys()).error(), F::TooLarge);
  // The same broken text gives TooLarge one byte over the limit and Malformed at the limit, which
  // shows that size is tested before parsing.
  EXPECT_EQ(verify_pricing_reply(pending, std::string(kMaxPricingReplyBytes + 1, '{'),
                                 test_keys())
                .error(),
            F::TooLarge);
  EXPECT_EQ(verify_pricing_reply(pending, std::string(kMaxPricingReplyBytes, '{'), test_keys())
                .error(),
            F::Malformed);
}

TEST(PricingReplyVerification, SignatureAndReaderFailures) {
  const Pending pending = challenge_record();
  const std::string text = sign_reply(challenge_reply(pending));
  // With no trusted keys there is nothing to verify against, and that is a Signature failure.
  EXPECT_EQ(verify_pricing_reply(pending, text, TrustedKeySet{}).error(), F::Signature);

  Json forged = Json::parse(text);
  // The table signs this same change again and gets Mismatch. With the old signature left in place
  // it gives Signature, so members are not compared until the signature holds.
  forged["generation"] = 8;  // changed after signing, not re-signed
  EXPECT_EQ(verify_pricing_reply(pending, forged.dump(), test_keys()).error(), F::Signature);

  // A complete object followed by more text is refused as a whole; the reader does not stop at the
  // closing brace.
  EXPECT_EQ(verify_pricing_reply(pending, "{\"a\":1} x", test_keys()).error(), F::Malformed);
  EXPECT_EQ(verify_pricing_reply(pending, "", test_keys()).error(), F::Malformed);

  // A fraction anywhere leaves no signing bytes to verify.
  Json fraction = Json::parse(text);
  // The signature member is still present, but the result is Malformed and not Signature because
  // the check cannot get as far as comparing it.
  fraction["extra"] = 0.5;
  EXPECT_EQ(verify_pricing_reply(pending, fraction.dump(), test_keys()).error(), F::Malformed);
}

TEST(PricingReplyVerification, RepeatedMemberKeepsItsLastValue) {
  const Pending pending = challenge_record();
  const std::string text = sign_reply(challenge_reply(pending));
  ASSERT_EQ(text.front(), '{');
  // Read with the ordinary reader: the value that comes last is the one signed over.
  const std::string earlier_copy = "{\"generation\":8," + text.substr(1);
  EXPECT_TRUE(verify_pricing_reply(pending, earlier_copy, test_keys()).ok());
  // Puts the false generation last, before the closing brace. Now 8 wins, which was never signed,
  // and verification fails.
  const std::string later_copy = text.substr(0, text.size() - 1) + ",\"generation\":8}";
  EXPECT_EQ(verify_pricing_reply(pending, later_copy, test_keys()).error(), F::Signature);
}

TEST(PricingReplyVerification, ListingUpdateRecordsAreNotCheckedByPricingRules) {
  Pending pending = challenge_record();
  // Record and reply would pass as pricing; this field alone takes them out of the pricing rules.
  pending.listing_protocol = std::string(kListingUpdateProtocol);
  EXPECT_FALSE(verify_pricing_reply(pending, sign_reply(challenge_reply(pending)), test_keys())
                   .ok());
  // Any other listing_protocol text counts as none.
  Pending other = challenge_record();
  // The reply check is more lenient here than the decoder, which refuses a stored record with an
  // unknown listing protocol.
  other.listing_protocol = "velmorant.brackenway.listing-update/v3";
  EXPECT_TRUE(verify_pricing_reply(other, sign_reply(challenge_reply(other)), test_keys()).ok());
}

TEST(PricingReplyIdentity, NamesItsOwnRecordOnly) {
  const Pending pending = challenge_record();
  auto verified = verify_pricing_reply(pending, sign_reply(challenge_reply(pending)), test_keys());
  ASSERT_TRUE(verified.ok());
  EXPECT_TRUE(matches_pending_identity(pending, *verified));

  // The same inputs signed again: another request id.
  testing::ScriptedRandom later;
  // Moves the scripted bytes on by one, so the same inputs get another request id. Without the
  // skip the sibling could not be told from the first record.
  std::array<std::uint8_t, 1> skip{};
  ASSERT_TRUE(later.fill(skip));
  const Pending sibling = sign_or_fail(sign_pricing_request(
      testing::installation_signer(), later, kIssuedAt, "pricing_challenge", test_binding(),
      challenge_payload(test_binding()), Json::object()));
  EXPECT_FALSE(matches_pending_identity(sibling, *verified));

  VerifiedPricingReply drifted = *verified;
  // Matching reads the verified value itself, so a change made after verification is noticed even
  // though no signature is checked here.
  drifted.value["generation"] = 8;
  EXPECT_FALSE(matches_pending_identity(pending, drifted));
  drifted = *verified;
  // A missing member counts as a difference and does not pass as unspecified.
  drifted.value.erase("currency");
  EXPECT_FALSE(matches_pending_identity(pending, drifted));

  // A recovery record is named by the original it recovers.
  testing::ScriptedRandom random;
  auto recover =
      sign_pricing_recover_request(testing::installation_signer(), random, kIssuedAt, pending);
  ASSERT_TRUE(recover.ok());
  EXPECT_TRUE(matches_pending_identity(*recover, *verified));
  // Here drifted is the copy without currency. Going through a recovery record does not loosen the
  // match: the reply still has to fit the original in full.
  EXPECT_FALSE(matches_pending_identity(*recover, drifted));
}

TEST(PendingRequestBody, IsTheHeldRequestAsCompactJson) {
  const Pending pending = recommend_record();
  auto body = pending_request_body(pending);
  ASSERT_TRUE(body.ok());
  // Member names are in alphabetical order with no spaces between tokens. The signature is copied
  // from the record, because the body must send the request as it was signed and not sign it anew.
  const std::string expected =
      "{\"activation_epoch\":7,\"issued_at\":1000,\"operation\":\"pricing_recommend\","
      "\"payload\":{\"challenge_id\":\"challenge-0123456789\"},"
      "\"protocol\":\"brackenway-control-pricing-v2\","
      "\"request_id\":\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYX\",\"schema_version\":2,"
      "\"session_id\":\"0123456789abcdef0123456789abcdef\",\"signature\":\"" +
      pending.request.at("signature").get<std::string>() + "\"}";
  EXPECT_EQ(*body, expected);

  Pending broken = pending;
  // The byte 0xff cannot occur in valid UTF-8, so the request cannot be written as JSON text. The
  // failure must come back as a result and not as an exception.
  broken.request["payload"]["note"] = std::string("\xff");
  EXPECT_EQ(pending_request_body(broken).error(), F::Malformed);
}

}  // namespace
}  // namespace bw::pricing_test
