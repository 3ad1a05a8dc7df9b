/*
 * Runs verify_recovery_reply, which judges the answer to a recover request by looking at the
 * recover record and the original it names together. Two kinds of answer are accepted: the
 * original's own reply, or a tombstone denying that the original was recorded. The tests start
 * from one matching pair and spoil either the answer or one of the records. Unreadable answers
 * serve as a probe of order: if the records do not belong together, that must be reported before
 * the answer is parsed.
 */
#include "core/dispatch/recovery_dispatch.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/dispatch/reply_dispatch.h"
#include "core/json/json_values.h"
#include "core/pricing/pending.h"
#include "core/pricing/pricing_requests.h"
#include "core/pricing/recovery_replies.h"
#include "core/pricing/reply_verification.h"
#include "core/tests/pricing/pricing_fixture.h"
#include "testing/fake_random.h"
#include "testing/test_keys.h"

namespace bw::pricing_test {
namespace {
using F = PricingFailure;

// Both records travel together because the check needs them both: the recover request names the
// original by id and intent and carries a copy of it.
struct RecoveryPair {
  Pending original;
  Pending recover;
};

// Signs the original first, since the recover request is built and signed from it, 100 seconds
// later.
RecoveryPair recovery_pair() {
  Pending original =
      signed_request("pricing_challenge", test_binding(), challenge_payload(test_binding()));
  testing::ScriptedRandom random;
  std::array<std::uint8_t, 3> skip{};  // a request id other than the original's
  // EXPECT and not ASSERT, because ASSERT can be used only in functions returning void.
  EXPECT_TRUE(random.fill(skip));
  Pending recover = sign_or_fail(sign_pricing_recover_request(testing::installation_signer(),
                                                              random, kIssuedAt + 100, original));
  return {std::move(original), std::move(recover)};
}

// Builds the denial on the original's frame, so request id and intent are those of the original
// and not of the recover request. It lives exactly one second, from kIssuedAt + 200 to kIssuedAt +
// 201. It comes back unsigned, so a test can change members before signing.
Json tombstone(const Pending& original) {
  Json reply = reply_frame(original, kPricingRecoveryTombstoneTyp, kIssuedAt + 200,
                           kIssuedAt + 201);
  reply["original_operation"] = std::string(pending_operation(original));
  reply["decision"] = "denied";
  reply["reason"] = kOriginalNotRecordedReason;
  return reply;
}

// Takes text and not JSON, so a test can also pass padded, forged or unparsable answers.
PricingResult<VerifiedPricingReply> check(const RecoveryPair& pair, const std::string& text) {
  return verify_recovery_reply(pair.recover, pair.original, text, test_keys());
}

TEST(PricingRecoveryReply, RecoveredOriginalReplyIsCheckedAgainstTheOriginal) {
  const RecoveryPair pair = recovery_pair();
  Json reply = reply_frame(pair.original, "brackenway_pricing_challenge");
  auto accepted = check(pair, sign_reply(reply));
  ASSERT_TRUE(accepted.ok()) << int(code_of(accepted.error()));
  // No clock is passed to this check, so the result must not claim that its times were compared
  // with one.
  EXPECT_FALSE(accepted->at_time);
  EXPECT_TRUE(matches_pending_identity(pair.original, *accepted));

  // A reply to another request is refused by the original's own check.
  reply["request_id"] = std::string(pending_request_id(pair.recover));
  // Correctly signed, but naming the recover request's own id. An answer has to name the original,
  // so this fails.
  EXPECT_EQ(check(pair, sign_reply(reply)).error(), F::Mismatch);
}

TEST(PricingRecoveryReply, TombstoneAndItsOneMemberMutations) {
  const RecoveryPair pair = recovery_pair();
  const Json good = tombstone(pair.original);
  ASSERT_EQ(good.size() + 1, 31u);  // the signature is added on signing
  auto accepted = check(pair, sign_reply(good));
  ASSERT_TRUE(accepted.ok()) << int(code_of(accepted.error()));
  EXPECT_FALSE(accepted->at_time);

  // Each row is signed after its change, so the code shows which rule refused it. Expiry must be
  // issue time plus one: with issue at 200, both 202 and 200 fail around the good 201. A
  // signing_key_id of the wrong type is a Mismatch, while a well-formed but unknown one is a
  // Signature failure.
  const std::vector<ReplyMutation> table = {
      {"a 32nd member", [](Json& r) { r["note"] = "x"; }, F::Mismatch},
      {"expires two seconds after issue", [](Json& r) { r["expires_at"] = kIssuedAt + 202; },
       F::TimeWindow},
      {"expires when issued", [](Json& r) { r["expires_at"] = kIssuedAt + 200; }, F::TimeWindow},
      {"issued at the end of time", [](Json& r) {
         // The largest 64-bit value plus one wraps to 0, so this pair would satisfy a plain
         // "issued_at + 1 == expires_at". It must be refused as TimeWindow all the same.
         r["issued_at"] = std::numeric_limits<std::uint64_t>::max();
         r["expires_at"] = 0;
       }, F::TimeWindow},
      {"issued_at as text", [](Json& r) { r["issued_at"] = "1200"; }, F::Mismatch},
      {"decision", [](Json& r) { r["decision"] = "permit"; }, F::Mismatch},
      {"reason", [](Json& r) { r["reason"] = "original_request_expired"; }, F::Mismatch},
      {"original_operation", [](Json& r) { r["original_operation"] = "pricing_permit"; },
       F::Mismatch},
      {"request_id", [](Json& r) { r["request_id"] = "BBECAwQFBgcICQoLDA0ODxAREhMUFRYX"; },
       F::Mismatch},
      {"request_intent", [](Json& r) { r["request_intent"] = kDigestE; }, F::Mismatch},
      {"rig_id", [](Json& r) { r["rig_id"] = "124"; }, F::Mismatch},
      {"generation", [](Json& r) { r["generation"] = 8; }, F::Mismatch},
      {"schema_version", [](Json& r) { r["schema_version"] = 1; }, F::Mismatch},
      {"protocol", [](Json& r) { r["protocol"] = "velmorant.brackenway.listing-update/v2"; },
       F::Mismatch},
      {"issuer", [](Json& r) { r["issuer"] = "https://example.invalid"; }, F::Mismatch},
      {"audience", [](Json& r) { r["audience"] = "someone-else"; }, F::Mismatch},
      {"product_id", [](Json& r) { r["product_id"] = "other_product"; }, F::Mismatch},
      {"signing_key_id a number", [](Json& r) { r["signing_key_id"] = 7; }, F::Mismatch},
      {"signing_key_id unknown", [](Json& r) { r["signing_key_id"] = "brackenway-ed25519-v0"; },
       F::Signature},
  };
  for (const auto& m : table) {
    Json reply = good;
    m.change(reply);
    auto result = check(pair, sign_reply(reply));
    ASSERT_FALSE(result.ok()) << m.name;
    EXPECT_EQ(result.error(), m.code) << m.name << " gave " << int(code_of(result.error()));
  }

  // The same rig_id change gave Mismatch in the table, where it was signed again. Here the old
  // signature stays, and Signature shows that it is checked before the members are compared.
  Json forged = Json::parse(sign_reply(good));
  forged["rig_id"] = "124";  // not re-signed
  EXPECT_EQ(check(pair, forged.dump()).error(), F::Signature);
  EXPECT_EQ(verify_recovery_reply(pair.recover, pair.original, sign_reply(good), TrustedKeySet{})
                .error(),
            F::Signature);
}

TEST(PricingRecoveryReply, SizeIsBoundedBeforeReading) {
  const RecoveryPair pair = recovery_pair();
  std::string text = sign_reply(tombstone(pair.original));
  // Trailing newlines are JSON whitespace outside the signed value, so the padded answer still
  // verifies at exactly the limit.
  text.append(kMaxPricingReplyBytes - text.size(), '\n');
  EXPECT_TRUE(check(pair, text).ok());
  EXPECT_EQ(check(pair, text + "\n").error(), F::TooLarge);
  // This text is not JSON either, yet the answer is TooLarge: size is judged before syntax. Within
  // the limit, bad syntax gives Malformed.
  EXPECT_EQ(check(pair, std::string(kMaxPricingReplyBytes + 1, 'x')).error(), F::TooLarge);
  EXPECT_EQ(check(pair, "not json").error(), F::Malformed);
}

TEST(PricingRecoveryReply, LinkageIsProvedBeforeTheReplyIsRead) {
  const RecoveryPair pair = recovery_pair();
  // Reading this text would give Malformed, so each Mismatch below was decided before the answer
  // was parsed.
  const std::string unreadable = "not json";

  Pending other_intent = pair.recover;
  std::string intent = other_intent.request["payload"]["original_intent"];
  // Swaps the first character for a different one of 'a' and 'b', so the intent keeps its length
  // and differs whatever it began with.
  intent[0] = intent[0] == 'a' ? 'b' : 'a';
  other_intent.request["payload"]["original_intent"] = intent;
  EXPECT_EQ(verify_recovery_reply(other_intent, pair.original, unreadable, test_keys()).error(),
            F::Mismatch);

  Pending other_id = pair.recover;
  other_id.request["payload"]["original_request_id"] = "BBECAwQFBgcICQoLDA0ODxAREhMUFRYX";
  EXPECT_EQ(verify_recovery_reply(other_id, pair.original, unreadable, test_keys()).error(),
            F::Mismatch);

  Pending other_binding = pair.recover;
  // Changes the record's binding and leaves the request payload alone: id and intent still link
  // the two, but the bindings must agree as well.
  other_binding.binding.premium_id = "premium-2";
  EXPECT_EQ(verify_recovery_reply(other_binding, pair.original, unreadable, test_keys()).error(),
            F::Mismatch);

  // Only a recover request recovers.
  EXPECT_EQ(verify_recovery_reply(pair.original, pair.original, unreadable, test_keys()).error(),
            F::Mismatch);

  // The two records must be under the same protocol. This marks the recover side alone as a
  // listing update; the next case marks the original alone.
  Pending listing_recover = pair.recover;
  listing_recover.listing_protocol = std::string(kListingUpdateProtocol);
  EXPECT_EQ(verify_recovery_reply(listing_recover, pair.original, unreadable, test_keys()).error(),
            F::Mismatch);
  Pending listing_original = pair.original;
  listing_original.listing_protocol = std::string(kListingUpdateProtocol);
  EXPECT_EQ(verify_recovery_reply(pair.recover, listing_original, unreadable, test_keys()).error(),
            F::Mismatch);
}

TEST(PricingRecoveryReply, TombstoneOnlyForTheCarriedRecordOfARecoverableOperation) {
  const RecoveryPair pair = recovery_pair();
  // This answer is accepted for the untouched pair, so the refusals below come from what is
  // changed in the recover record.
  const std::string text = sign_reply(tombstone(pair.original));

  Pending other_carried = pair.recover;
  // Id and intent still name the original, but the carried copy now differs from it in its
  // signature, and a tombstone needs the two to match.
  other_carried.request["payload"]["original_pending"]["signature"] = std::string(86, 'A');
  EXPECT_EQ(verify_recovery_reply(other_carried, pair.original, text, test_keys()).error(),
            F::Mismatch);

  Pending none_carried = pair.recover;
  none_carried.request["payload"].erase("original_pending");
  EXPECT_EQ(verify_recovery_reply(none_carried, pair.original, text, test_keys()).error(),
            F::Mismatch);

  // A recover request may itself be recovered, but never answered by a tombstone.
  testing::ScriptedRandom random;
  // Skips five bytes where the first recover request skipped three, so the new request draws a
  // different id.
  std::array<std::uint8_t, 5> skip{};
  ASSERT_TRUE(random.fill(skip));
  Pending second = sign_or_fail(sign_pricing_recover_request(
      testing::installation_signer(), random, kIssuedAt + 150, pair.recover));
  // Here the first recover request plays the original, and the tombstone is built for it
  // correctly. What remains to refuse is the operation: a recover request cannot be declared
  // unrecorded.
  EXPECT_EQ(verify_recovery_reply(second, pair.recover, sign_reply(tombstone(pair.recover)),
                                  test_keys())
                .error(),
            F::Mismatch);
}

}  // namespace
}  // namespace bw::pricing_test
