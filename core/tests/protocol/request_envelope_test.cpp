/*
 * Tests the building and signing of request envelopes. Inputs are checked first, then the envelope
 * is encoded canonically and signed, and the signature is appended to a text whose members follow
 * a fixed order of their own. The signed bytes therefore differ from the sent text, and a receiver
 * must rebuild them from the parsed message. Other tests cover the size and depth limits, the two
 * kinds of failure, and a variant that wipes the memory that held the payload.
 */
#include "core/protocol/request_envelope.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "core/json/canonical_json.h"
#include "core/json/strict_json.h"
#include "core/protocol/signature_text.h"
#include "core/util/secret_bytes.h"
#include "core/util/sodium_init.h"
#include "testing/test_keys.h"
#include "testing/wipe_counter.h"

namespace bw {
namespace {

constexpr const char* kSession = "0123456789abcdef0123456789abcdef";
// Its 31 characters include a hyphen and an underscore, so the valid case covers the punctuation
// allowed in a request id.
constexpr const char* kRequestId = "AbCdEfGh-_0123456789xyzABCDEFGH";

// Fixes the signer and the operation and gives defaults for the rest, so a test names only the
// inputs it varies.
Result<std::string, EnvelopeFailure> sign(const Json& payload, std::string_view request_id = kRequestId,
                                          std::string_view session = kSession,
                                          std::uint64_t epoch = 7, std::int64_t issued_at = 1700000000) {
  return sign_request_envelope(testing::installation_signer(), session, epoch, "context_challenge",
                               request_id, issued_at, payload);
}

// Verifies with libsodium directly and not through the envelope code. A signature text that does
// not decode counts as a failed verification.
bool verifies(std::string_view message, std::string_view signature_text) {
  auto signature = decode_signature_text(signature_text);
  if (!signature) return false;
  ensure_sodium();
  const auto& key = testing::installation_key().public_key();
  return crypto_sign_verify_detached(signature->data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

Json accented_payload() {
  Json payload = Json::object();
  // Inserted before "a" on purpose: the expected texts have "a" first, so they also show that the
  // payload is sorted.
  payload["b"] = "caf\xC3\xA9";
  payload["a"] = 1;
  return payload;
}

TEST(RequestEnvelope, ExactTextAndSignatureOverCanonicalBytes) {
  auto text = sign(accented_payload());
  ASSERT_TRUE(text.ok());
  const std::string expected_head =
      "{\"schema_version\":2,\"session_id\":\"0123456789abcdef0123456789abcdef\","
      "\"activation_epoch\":7,\"operation\":\"context_challenge\","
      "\"request_id\":\"AbCdEfGh-_0123456789xyzABCDEFGH\",\"issued_at\":1700000000,"
      "\"payload\":{\"a\":1,\"b\":\"caf\xC3\xA9\"},\"signature\":\"";
  // A signature of 64 bytes is 512 bits, which at six bits a character takes 86 characters. The
  // other 2 are the closing quote and brace.
  ASSERT_EQ(text->size(), expected_head.size() + 86 + 2);
  EXPECT_EQ(text->substr(0, expected_head.size()), expected_head);
  EXPECT_EQ(text->substr(text->size() - 2), "\"}");
  const std::string signature = text->substr(expected_head.size(), 86);

  // Written by hand: canonical order, é escaped.
  const std::string canonical =
      R"({"activation_epoch":7,"issued_at":1700000000,"operation":"context_challenge",)"
      R"("payload":{"a":1,"b":"caf\u00e9"},"request_id":"AbCdEfGh-_0123456789xyzABCDEFGH",)"
      R"("schema_version":2,"session_id":"0123456789abcdef0123456789abcdef"})";
  // The sent text holds é as raw UTF-8, while the signed bytes hold it as an escape and leave out
  // the signature member. Verifying the sent text directly would fail.
  EXPECT_TRUE(verifies(canonical, signature));

  // A receiver rebuilds the same bytes from the parsed text.
  auto parsed = parse_strict_json(*text);
  ASSERT_TRUE(parsed.has_value());
  // The parsed message includes its signature, yet the result equals the text written by hand, so
  // this function has to drop that member.
  auto rebuilt = canonical_signing_bytes(*parsed);
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_EQ(*rebuilt, canonical);
  EXPECT_TRUE(verifies(*rebuilt, (*parsed)["signature"].get<std::string>()));
}

TEST(RequestEnvelope, DeterministicAndEscapesOnlyWhatJsonNeeds) {
  Json payload = Json::object();
  // Mixes characters that need escaping (quote, backslash, newline, the control byte 01) with two
  // that must stay as they are, the slash and the byte 7F.
  payload["t"] = "q\"b\\n\n\x01/\x7f";
  payload["nested"] = Json::array({Json::object({{"z", nullptr}, {"y", false}})});
  auto first = sign(payload);
  auto second = sign(payload);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, *second);
  EXPECT_NE(first->find(R"("payload":{"nested":[{"y":false,"z":null}],"t":"q\"b\\n\n\u0001/)"
                        "\x7f\"}"),
            std::string::npos)
      << *first;

  auto other_time = sign(payload, kRequestId, kSession, 7, 1700000001);
  ASSERT_TRUE(other_time.ok());
  // The last 88 characters are the 86 of the signature plus the closing quote and brace. One
  // second's difference in issued_at is enough to change them.
  EXPECT_NE(first->substr(first->size() - 88), other_time->substr(other_time->size() - 88));
}

TEST(RequestEnvelope, RefusesInputsBeforeSigning) {
  // The payload here has no canonical form; a refusal of the inputs must
  // still win, showing the inputs are checked before anything is encoded.
  Json unencodable = Json::object();
  unencodable["x"] = 1.5;
  struct Case {
    std::string request_id;
    std::string session;
    std::uint64_t epoch;
    std::int64_t issued_at;
    const char* what;
  };
  // Each row breaks one input. An epoch of 1 << 63 is one more than the largest signed 64-bit
  // value.
  const Case cases[] = {
      {std::string(15, 'a'), kSession, 7, 0, "15-character request id"},
      {std::string(129, 'a'), kSession, 7, 0, "129-character request id"},
      {"abcdefghijklmnop.", kSession, 7, 0, "dot in request id"},
      {kRequestId, "0123456789ABCDEF0123456789abcdef", 7, 0, "upper-case session"},
      {kRequestId, "0123456789abcdef0123456789abcde", 7, 0, "31-character session"},
      {kRequestId, kSession, 0, 0, "epoch 0"},
      {kRequestId, kSession, 1ULL << 63, 0, "epoch beyond signed 64 bits"},
      {kRequestId, kSession, 7, -1, "negative issued_at"},
  };
  for (const auto& c : cases) {
    auto result = sign(unencodable, c.request_id, c.session, c.epoch, c.issued_at);
    ASSERT_FALSE(result.ok()) << c.what;
    // Unencodable here would mean that the payload had been looked at before the inputs were
    // checked.
    EXPECT_EQ(result.error(), EnvelopeFailure::Refused) << c.what;
  }
  // The smallest accepted values: a 16-character request id, epoch 1 and time 0. The next line
  // takes the longest id, 128 characters.
  EXPECT_TRUE(sign(Json::object(), std::string(16, 'a'), kSession, 1, 0).ok());
  EXPECT_TRUE(sign(Json::object(), std::string(128, 'a'), kSession, 1, 0).ok());
}

TEST(RequestEnvelope, UnencodablePayloadsFail) {
  Json nested = Json::object();
  // The float sits in an object inside an array, so the refusal has to reach nested values.
  nested["list"] = Json::array({1, Json::object({{"f", 0.5}})});
  auto with_float = sign(nested);
  ASSERT_FALSE(with_float.ok());
  EXPECT_EQ(with_float.error(), EnvelopeFailure::Unencodable);

  // C3 opens a two-byte UTF-8 sequence that is never completed.
  auto bad_utf8 = sign(Json(std::string("\xC3")));
  ASSERT_FALSE(bad_utf8.ok());
  EXPECT_EQ(bad_utf8.error(), EnvelopeFailure::Unencodable);
}

TEST(RequestEnvelope, SizeLimitIsInclusive) {
  auto payload_of = [](std::size_t filler) {
    Json payload = Json::object();
    payload["p"] = std::string(filler, 'x');
    return payload;
  };
  auto probe = sign(payload_of(0));
  ASSERT_TRUE(probe.ok());
  // An empty filler measures the fixed part of the envelope. Each x adds exactly one byte and the
  // signature length is constant, so this filler lands on the limit itself.
  const std::size_t exact_filler = kMaxEnvelopeBytes - probe->size();

  auto exact = sign(payload_of(exact_filler));
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->size(), kMaxEnvelopeBytes);

  // One byte more must fail, and it fails as unencodable rather than as a refused input.
  auto over = sign(payload_of(exact_filler + 1));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), EnvelopeFailure::Unencodable);
}

TEST(RequestEnvelope, WipedFormIsTheSameText) {
  auto plain = sign(accented_payload());
  auto secret = sign_request_envelope_secret(testing::installation_signer(), kSession, 7,
                                             "context_challenge", kRequestId, 1700000000,
                                             accented_payload());
  ASSERT_TRUE(plain.ok());
  ASSERT_TRUE(secret.ok());
  EXPECT_EQ(secret->view(), plain.value());
  auto refused = sign_request_envelope_secret(testing::installation_signer(), kSession, 0,
                                              "context_challenge", kRequestId, 0, Json::object());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), EnvelopeFailure::Refused);
}

TEST(RequestEnvelope, SecretFormWipesEveryBufferThatHeldThePayload) {
  // Large enough that the payload makes up most of both buffers, so leaving one of them unwiped
  // would show clearly in the byte counts.
  const std::string secret(4000, 's');
  Json payload = Json::object();
  payload["api_secret"] = secret;
  // Rebuilds the unsigned envelope with the same values as the call below, only to learn how long
  // its canonical form is.
  Json unsigned_envelope = Json::object();
  unsigned_envelope["schema_version"] = 2;
  unsigned_envelope["session_id"] = kSession;
  unsigned_envelope["activation_epoch"] = 7;
  unsigned_envelope["operation"] = "context_challenge";
  unsigned_envelope["request_id"] = kRequestId;
  unsigned_envelope["issued_at"] = 1700000000;
  unsigned_envelope["payload"] = payload;
  const std::size_t canonical_size = canonical_json_bytes(unsigned_envelope).value().size();

  // The counter accumulates, so the test works with differences. It is read after the size
  // calculation above, so nothing wiped there can count.
  const std::size_t before = wiped_bytes_for_testing();
  std::size_t text_size = 0;
  {
    auto text = sign_request_envelope_secret(testing::installation_signer(), kSession, 7,
                                             "context_challenge", kRequestId, 1700000000,
                                             payload);
    ASSERT_TRUE(text.ok());
    // The size is saved now because the text is destroyed at the end of this block, and that is
    // when its own buffer is wiped.
    text_size = text->size();
    // The signed canonical bytes are gone already, wiped.
    EXPECT_GE(wiped_bytes_for_testing() - before, canonical_size);
  }
  // Now the text has been wiped too. The comparison is a lower bound, since other temporary
  // buffers may be wiped as well.
  EXPECT_GE(wiped_bytes_for_testing() - before, canonical_size + text_size);
}

TEST(RequestEnvelope, PayloadMayNotNestPastTheReaderLimit) {
  // The envelope is one more level around the payload.
  auto nested = [](std::size_t depth) {
    // The root counts as level one and each pass adds another, so a depth of 3 gives [[[]]]. The
    // pointer to the new child stays valid because its parent is not grown again.
    Json root = Json::array();
    Json* innermost = &root;
    for (std::size_t i = 1; i < depth; ++i) {
      innermost->push_back(Json::array());
      innermost = &innermost->back();
    }
    return root;
  };
  // One level below the limit, plus the envelope around it, reaches the limit exactly, and the
  // reader still accepts the result.
  auto fits = sign(nested(kMaxJsonDepth - 1));
  ASSERT_TRUE(fits.ok());
  EXPECT_TRUE(parse_strict_json(*fits).has_value());
  // The first depth exceeds the limit by the envelope's single level. The second is far beyond it
  // and must end in the same ordinary failure.
  for (std::size_t depth : {kMaxJsonDepth, std::size_t{10'000}}) {
    auto refused = sign(nested(depth));
    ASSERT_FALSE(refused.ok()) << depth;
    EXPECT_EQ(refused.error(), EnvelopeFailure::Unencodable);
  }
}

}  // namespace
}  // namespace bw
