/*
 * Feeds stored record text to decode_pending_record and checks what it accepts, which failure each
 * refusal reports, and when the memo spares a second verification. The usual path is to build a
 * request, sign it, wrap it into a signed record, encode that as text and decode it. Because the
 * request and the record carry separate signatures, a test can spoil one layer and leave the other
 * good. The memo tests count full verifications through PendingDecodeMemoTestPeer, so their
 * numbers depend on the exact order of decode calls on one memo.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/dispatch/pending_decode.h"
#include "core/json/json_values.h"
#include "core/pricing/pending.h"
#include "core/pricing/pending_memo.h"
#include "core/tests/pricing/pending_fixture.h"
#include "core/tests/dispatch/pending_memo_support.h"

namespace bw::pending_test {
namespace {

const Ed25519PublicKey& own_key() { return testing::installation_key().public_key(); }

// Fixes the verifying key to this installation's, so a caller varies just the text and the memo.
// Tests about a foreign key call decode_pending_record themselves.
PricingResult<Pending> decode(std::string_view text, PendingDecodeMemo& memo) {
  return decode_pending_record(text, own_key(), memo);
}

void expect_failure(const PricingResult<Pending>& result, PricingFailure failure,
                    const std::string& label = {}) {
  // A failed ASSERT leaves this helper alone and the calling test runs on; it also keeps error()
  // from being read on a successful result.
  ASSERT_FALSE(result.ok()) << label;
  EXPECT_EQ(result.error(), failure) << label;
}

// A record of exactly kMaxPendingTextBytes, signed and decodable.
std::string text_at_limit() {
  const Json request =
      sign_json(envelope("pricing_recommend", recommend_payload(), valid_binding()));
  // Measures the record with an empty pad first. An 'x' needs no JSON escape, so a pad of n
  // characters lengthens the text by exactly n bytes and the result lands on the limit.
  const std::size_t base = text_of(wrap(request, Json{{"pad", ""}})).size();
  return text_of(wrap(request, Json{{"pad", std::string(kMaxPendingTextBytes - base, 'x')}}));
}

TEST(PendingDecode, ReadsARecordSignedByThisInstallation) {
  PendingDecodeMemo memo(8);
  const Pending record = recommend_record();
  auto decoded = decode(text_of(record), memo);
  ASSERT_TRUE(decoded.ok());
  EXPECT_TRUE(decoded->binding == record.binding);
  EXPECT_TRUE(json_equal(decoded->request, record.request));
  EXPECT_EQ(decoded->signature, record.signature);
  // Stored text without `protocol` (eight members) is still a stored record.
  Json request = record.request;
  // The removed member was covered by the request signature, so the request has to be signed again
  // before it is wrapped.
  request.erase("protocol");
  EXPECT_TRUE(decode(text_of(wrap(sign_json(request))), memo).ok());
}

TEST(PendingDecode, BoundsTheTextBeforeParsing) {
  PendingDecodeMemo memo(8);
  const std::string text = text_at_limit();
  ASSERT_EQ(text.size(), kMaxPendingTextBytes);
  EXPECT_TRUE(decode(text, memo).ok());
  // Taken after the accepted decode, so the comparison below isolates the oversized call. A
  // trailing space is harmless to JSON, which leaves the size as the one reason to refuse.
  const std::uint64_t full = PendingDecodeMemoTestPeer::full_decodes(memo);
  expect_failure(decode(text + " ", memo), PricingFailure::TooLarge);
  EXPECT_EQ(PendingDecodeMemoTestPeer::full_decodes(memo), full);  // refused before any reading
}

TEST(PendingDecode, RefusesAnotherInstallationsSignature) {
  PendingDecodeMemo memo(8);
  const std::string text = text_of(recommend_record());
  expect_failure(decode_pending_record(text, testing::service_key().public_key(), memo),
                 PricingFailure::Signature);
  // The refused attempt must leave no key behind; the same text then decodes under the right key.
  EXPECT_EQ(memo.size(), 0u);
  EXPECT_TRUE(decode(text, memo).ok());
}

TEST(PendingDecode, ChecksTheBindingBeforeTheSignatures) {
  PendingDecodeMemo memo(8);
  Binding binding = valid_binding();
  // The request is built from this same binding and both signatures are made over it, so the zero
  // generation is the one thing wrong.
  binding.generation = 0;
  const Pending record = wrap(sign_json(envelope("pricing_recommend", recommend_payload(), binding)),
                              Json::object(), binding);
  expect_failure(decode(text_of(record), memo), PricingFailure::Mismatch);
  // Even with a record signature that does not verify.
  Pending broken = record;
  // 86 characters is the length of a 64-byte signature in unpadded base64url, so the value has the
  // right size but does not verify. Were signatures checked first, the answer would be Signature
  // instead of Mismatch.
  broken.signature = std::string(86, 'A');
  expect_failure(decode(text_of(broken), memo), PricingFailure::Mismatch);
}

TEST(PendingDecode, RefusesTamperedSignatures) {
  PendingDecodeMemo memo(8);
  const Pending record = recommend_record();

  Pending outer = record;
  outer.expected = Json{{"added", 1}};  // record signature no longer covers it
  expect_failure(decode(text_of(outer), memo), PricingFailure::Signature, "record");

  // The request changed after signing, the record signed again over it.
  Json request = record.request;
  // wrap signs the record over the altered request, so the outer signature holds and the inner one
  // is stale.
  request["issued_at"] = kIssuedAt + 1;
  expect_failure(decode(text_of(wrap(request)), memo), PricingFailure::Signature, "request");

  Json unsigned_request = record.request;
  // An absent request signature is reported as Signature, the same as a wrong one, not as a badly
  // shaped request.
  unsigned_request.erase("signature");
  expect_failure(decode(text_of(wrap(unsigned_request)), memo), PricingFailure::Signature,
                 "no request signature");

  // A float in the request: no signing bytes can be formed.
  Json with_float = record.request;
  with_float["payload"]["x"] = 1.5;
  Pending unformable = record;
  // The record keeps its old signature, which no longer fits either. Malformed is still the
  // answer, because forming the bytes to verify fails before a signature can be compared.
  unformable.request = with_float;
  expect_failure(decode(text_of(unformable), memo), PricingFailure::Malformed, "float");
}

TEST(PendingDecode, AppliesTheRequestRules) {
  PendingDecodeMemo memo(8);
  const Binding binding = valid_binding();
  const Json base = envelope("pricing_recommend", recommend_payload(), binding);
  struct Case {
    const char* label;
    Json request;
    Json expected;
  };
  // Returns a changed copy, so cases do not affect one another. Signing happens later, in the
  // loop, after the change.
  auto with = [&](const char* name, Json value) {
    Json request = base;
    request[name] = std::move(value);
    return request;
  };
  Json no_session = base;
  no_session.erase("session_id");
  // Several rows sit close to a limit. "request-0123456" has 15 characters, while the dotted id
  // has 21, so there the dot is at fault and not the length. Dropping session_id leaves eight
  // members, the same count as an accepted record without protocol, so the count alone does not
  // make a request valid.
  const Case cases[] = {
      {"epoch one greater", with("activation_epoch", binding.activation_epoch + 1), Json::object()},
      {"session as number", with("session_id", 5), Json::object()},
      {"no session", no_session, Json::object()},
      {"schema 3", with("schema_version", 3), Json::object()},
      {"short request id", with("request_id", "request-0123456"), Json::object()},
      {"request id with dot", with("request_id", "request.0123456789abc"), Json::object()},
      {"tenth member", with("note", "x"), Json::object()},
      {"listing protocol text", with("protocol", kListingUpdateProtocol), Json::object()},
      {"protocol not a text", with("protocol", 2), Json::object()},
      {"bad payload", with("payload", Json{{"challenge_id", "short"}}), Json::object()},
      {"claim operation", with("operation", "pricing_claim"), Json::object()},
      {"expected not an object", base, Json::array()},
  };
  for (const Case& c : cases) {
    // Request and record are both signed after the change, so a Mismatch here comes from the
    // request rules and not from a signature.
    expect_failure(decode(text_of(wrap(sign_json(c.request), c.expected)), memo),
                   PricingFailure::Mismatch, c.label);
  }
  EXPECT_EQ(memo.size(), 0u);
}

TEST(PendingDecode, RefusesAnUnknownListingProtocol) {
  PendingDecodeMemo memo(8);
  const Json request = sign_json(envelope("pricing_recommend", recommend_payload(), valid_binding()));
  Json without_protocol = request;
  without_protocol.erase("protocol");
  // Signed again without the member, so both forms of the request would decode if the record named
  // no listing protocol.
  without_protocol = sign_json(without_protocol);
  // Signed by this installation, and otherwise a valid pricing record.
  const std::string names[] = {std::string(kPricingProtocol), std::string(),
                               std::string(kListingUpdateProtocol) + "x"};
  for (const std::string& listing_protocol : names) {
    for (const Json& held : {request, without_protocol}) {
      expect_failure(decode(text_of(wrap(held, Json::object(), valid_binding(), listing_protocol)),
                            memo),
                     PricingFailure::Mismatch, listing_protocol);
    }
  }
  EXPECT_EQ(memo.size(), 0u);
  // The same request decodes once the listing protocol is left out, which pins the refusals above
  // on that name.
  EXPECT_TRUE(decode(text_of(wrap(request)), memo).ok());
}

TEST(PendingDecode, ChecksThePermitExpectationWithTheLegacyReading) {
  PendingDecodeMemo memo(8);
  const Json payload = Json{{"recommendation_id", "recommendation-0123456789"},
                            {"execution_id", "execution-0123456789"},
                            {"item_digest", std::string(64, 'c')}};
  const Json request = sign_json(envelope("pricing_permit", payload, valid_binding()));
  // This expectation has five members and no economics references, and must still be accepted for
  // a permit record.
  const Json legacy = Json{{"challenge_id", kChallengeId},
                           {"pricing_context_digest", std::string(64, 'a')},
                           {"market_snapshot_id", std::string(64, 'b')},
                           {"candidate_price", "0.00012"},
                           {"authority_until", kIssuedAt + 25}};
  EXPECT_TRUE(decode(text_of(wrap(request, legacy)), memo).ok());
  Json bad = legacy;
  // The record is wrapped and signed again below, so the zero authority time is what fails, not
  // the signature.
  bad["authority_until"] = 0;
  expect_failure(decode(text_of(wrap(request, bad)), memo), PricingFailure::Mismatch);
}

TEST(PendingMemo, AnswersARepeatedTextWithoutVerifyingAgain) {
  PendingDecodeMemo memo(8);
  const std::string text = text_of(recommend_record());
  ASSERT_TRUE(decode(text, memo).ok());
  ASSERT_TRUE(decode(text, memo).ok());
  // Two successful decodes but one verification: the second was answered from the memo.
  EXPECT_EQ(PendingDecodeMemoTestPeer::full_decodes(memo), 1u);
  EXPECT_TRUE(memo.contains(pending_memo_key(own_key(), text)));
  // The key covers the verifying key: another key verifies fully, and fails.
  expect_failure(decode_pending_record(text, testing::service_key().public_key(), memo),
                 PricingFailure::Signature);
  // A failed verification is counted too, so the total goes from 1 to 2.
  EXPECT_EQ(PendingDecodeMemoTestPeer::full_decodes(memo), 2u);
}

TEST(PendingMemo, NeverStoresAFailure) {
  PendingDecodeMemo memo(8);
  Pending record = recommend_record();
  record.signature = std::string(86, 'A');
  const std::string text = text_of(record);
  for (int i = 0; i < 2; ++i) expect_failure(decode(text, memo), PricingFailure::Signature);
  // Had the first failure been remembered, the second pass would have left this count at 1.
  EXPECT_EQ(PendingDecodeMemoTestPeer::full_decodes(memo), 2u);
  EXPECT_EQ(memo.size(), 0u);
}

TEST(PendingMemo, EvictsTheOldestKeyFirst) {
  PendingDecodeMemo memo(3);
  std::string texts[4];
  for (int i = 0; i < 4; ++i) {
    // A different issue time gives each text its own memo key.
    texts[i] = text_of(recommend_record(kIssuedAt + static_cast<std::uint64_t>(i)));
    ASSERT_TRUE(decode(texts[i], memo).ok());
  }
  // Four texts went through three places: after 0, 1 and 2 the memo was full, and storing 3
  // dropped 0, leaving 1, 2, 3.
  EXPECT_EQ(memo.size(), 3u);
  EXPECT_EQ(PendingDecodeMemoTestPeer::full_decodes(memo), 4u);
  // The first was evicted: verified again, and recorded as the newest...
  ASSERT_TRUE(decode(texts[0], memo).ok());
  EXPECT_EQ(PendingDecodeMemoTestPeer::full_decodes(memo), 5u);
  // ...which pushed out the second, while the fourth is still a hit.
  ASSERT_TRUE(decode(texts[3], memo).ok());
  EXPECT_EQ(PendingDecodeMemoTestPeer::full_decodes(memo), 5u);
  ASSERT_TRUE(decode(texts[1], memo).ok());
  // Storing text 0 again left 2, 3, 0, so text 1 has to be verified anew, the sixth time in all.
  // That in turn drops 2.
  EXPECT_EQ(PendingDecodeMemoTestPeer::full_decodes(memo), 6u);
  EXPECT_EQ(memo.size(), 3u);
}

TEST(PendingMemo, IsBypassedAfterAHolderFailed) {
  PendingDecodeMemo memo(8);
  const std::string text = text_of(recommend_record());
  ASSERT_TRUE(decode(text, memo).ok());
  // Makes the next entry into the memo's guarded section fail, which is the lookup of the decode
  // that follows.
  memo.fail_next_critical_section_for_testing();
  // The failing lookup still decodes, with full verification.
  ASSERT_TRUE(decode(text, memo).ok());
  EXPECT_TRUE(memo.bypassed());
  EXPECT_EQ(PendingDecodeMemoTestPeer::full_decodes(memo), 2u);
  ASSERT_TRUE(decode(text, memo).ok());
  // The text was stored before the failure, yet it is verified again: once bypassed, the memo no
  // longer answers even for keys it held.
  EXPECT_EQ(PendingDecodeMemoTestPeer::full_decodes(memo), 3u);
  const std::string other = text_of(recommend_record(kIssuedAt + 9));
  ASSERT_TRUE(decode(other, memo).ok());
  // Bypassing covers storing as well, so a new text that decodes leaves no key.
  EXPECT_FALSE(memo.contains(pending_memo_key(own_key(), other)));
}

TEST(PendingMemo, ProcessMemoHoldsEightThousandKeys) {
  // Pins the exact capacity, 8192 keys; the next line decodes through the overload that takes no
  // memo.
  EXPECT_EQ(process_pending_decode_memo().capacity(), 8'192u);
  EXPECT_TRUE(decode_pending_record(text_of(recommend_record()), own_key()).ok());
}

}  // namespace
}  // namespace bw::pending_test
