/*
 * Exercises both halves of the challenge exchange: reading, checking and verifying a signed reply,
 * and building the signed request that such a reply answers. The reply tests start from the
 * fixture's valid reply, change a copy, and sign it again where the refusal must come from
 * something other than the signature. The request tests feed in a scripted random source with
 * known output, so ids and whole bodies can be compared as text. The last test joins the halves:
 * the id from the source's first draw is the one the fixture reply carries, so that reply matches
 * the request.
 */
#include "core/context/context_challenge.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/json/strict_json.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/signature_text.h"
#include "core/tests/context/context_fixture.h"
#include "testing/fake_random.h"

namespace bw {
namespace {

using context_test::kIssuer;
using context_test::scope_entry;
using context_test::service_sign;
using context_test::signer;
using context_test::trusted_keys;
using context_test::valid_challenge;

// The member check takes no keys while the signature check does, so the untouched fixture goes
// through both. The refusal tests need this baseline: a fixture that failed by itself would make
// their refusals meaningless.
TEST(ContextChallengeReply, ValidReplyPassesAllChecks) {
  const auto reply = valid_challenge();
  EXPECT_TRUE(check_context_challenge_reply(reply, kIssuer));
  EXPECT_TRUE(verify_service_reply_signature(reply, kIssuer, trusted_keys()));
}

// Each case changes one member and signs again with the service key, so the
// refusal comes from the member rule, never from the signature.
TEST(ContextChallengeReply, RefusesOneMemberMutationsResigned) {
  // `passes` marks edge values that must still be accepted, so a limit is pinned from both sides:
  // an account of 128 characters passes and one of 129 fails.
  struct Case {
    const char* what;
    std::function<void(ChallengeReply&)> mutate;
    bool passes;
  };
  // Scope order is numeric: the fixture lists rig 9 before rig 10, though as text "10" would sort
  // first, and the swapped pair is refused. The two lifetime cases move the expiry and the
  // deadline together, because a deadline that differs from the expiry is refused for that alone.
  // With both at issue time + 31 the reply is refused, while + 1 passes. The epoch 2^63 is one
  // more than a signed 64-bit integer can hold.
  const Case cases[] = {
      {"schema 1", [](auto& r) { r.schema_version = 1; }, false},
      {"issuer case", [](auto& r) { r.issuer = "https://Brackenway.example/"; }, false},
      {"audience", [](auto& r) { r.audience = "velmorant-brackenway-web"; }, false},
      {"product", [](auto& r) { r.product_id = "cobalt"; }, false},
      {"account solidus", [](auto& r) { r.account_id = "owner/1"; }, false},
      {"account blank", [](auto& r) { r.account_id = "owner 1"; }, false},
      {"account 128", [](auto& r) { r.account_id = std::string(128, 'a'); }, true},
      {"account 129", [](auto& r) { r.account_id = std::string(129, 'a'); }, false},
      {"session upper", [](auto& r) { r.session_id = "0123456789ABCDEF0123456789abcdef"; }, false},
      {"epoch 0", [](auto& r) { r.activation_epoch = 0; }, false},
      {"epoch 2^63", [](auto& r) { r.activation_epoch = 9'223'372'036'854'775'808ULL; }, false},
      {"request id 15", [](auto& r) { r.request_id = std::string(15, 'a'); }, false},
      {"issued = expires",
       [](auto& r) { r.issued_at = r.expires_at; }, false},
      {"typ", [](auto& r) { r.typ = "brackenway_context_status"; }, false},
      {"purpose", [](auto& r) { r.purpose = "provider_context_collect"; }, false},
      {"provider", [](auto& r) { r.provider = "nicehash"; }, false},
      {"grant 31", [](auto& r) { r.grant_id = std::string(31, 'b'); }, false},
      {"userid 0", [](auto& r) { r.provider_userid = "0"; }, false},
      {"userid leading 0", [](auto& r) { r.provider_userid = "0123"; }, false},
      {"scope empty", [](auto& r) { r.scope.clear(); }, false},
      {"scope unordered", [](auto& r) { std::swap(r.scope[0], r.scope[1]); }, false},
      {"challenge upper",
       [](auto& r) { r.challenge_id = std::string(63, 'e') + "E"; }, false},
      {"calls 11", [](auto& r) { r.maximum_provider_calls = 11; }, false},
      {"deadline != expires", [](auto& r) { r.dispatch_deadline -= 1; }, false},
      {"deadline +31",
       [](auto& r) { r.dispatch_deadline = r.expires_at = r.issued_at + 31; }, false},
      {"deadline +1",
       [](auto& r) { r.dispatch_deadline = r.expires_at = r.issued_at + 1; }, true},
  };
  for (const auto& c : cases) {
    // A fresh reply for each case keeps mutations from adding up. Signing has to follow the
    // mutation, since the signature covers the members as they stand at that moment.
    auto reply = valid_challenge();
    c.mutate(reply);
    service_sign(reply);
    auto result = verify_service_reply_signature(reply, kIssuer, trusted_keys());
    EXPECT_EQ(result.ok(), c.passes) << c.what;
    // The error is read just for a refusal that was expected; a mismatch has already been reported
    // by the line above.
    if (!c.passes && !result.ok()) {
      EXPECT_EQ(result.error(), ContextFailure::Invalid) << c.what;
    }
  }
}

TEST(ContextChallengeReply, SignatureAndKeyFailures) {
  auto reply = valid_challenge();
  // The new account is well formed, so the member rules let it through and the stale signature is
  // what refuses it.
  reply.account_id = "other.account";  // changed after signing
  EXPECT_EQ(verify_service_reply_signature(reply, kIssuer, trusted_keys()).error(),
            ContextFailure::Signature);

  reply = valid_challenge();
  // A correctly signed reply whose key is not in the set gets the same error as a wrong signature.
  EXPECT_EQ(verify_service_reply_signature(reply, kIssuer, TrustedKeySet{}).error(),
            ContextFailure::Signature);
  // Signing again makes the signature cover the new key id, so the refusal comes from looking up
  // an id that the trusted set does not hold.
  reply.signing_key_id = "brackenway-ed25519-v2";
  service_sign(reply);
  EXPECT_EQ(verify_service_reply_signature(reply, kIssuer, trusted_keys()).error(),
            ContextFailure::Signature);

  reply = valid_challenge();
  // The signature text has one exact form: a trailing padding character is refused even though the
  // characters before it are unchanged.
  reply.signature += "=";
  EXPECT_EQ(verify_service_reply_signature(reply, kIssuer, trusted_keys()).error(),
            ContextFailure::Signature);

  // A header failure is reported before the key is looked at.
  reply = valid_challenge();
  reply.schema_version = 3;
  // The reply was not signed again and the key set is empty, so a signature error would also be
  // possible here. Getting Invalid instead proves the order of the checks.
  EXPECT_EQ(verify_service_reply_signature(reply, kIssuer, TrustedKeySet{}).error(),
            ContextFailure::Invalid);
}

TEST(ContextChallengeReply, ReadsObjectAndArrayFormsAlike) {
  const auto reply = valid_challenge();
  std::string text;
  // The writer's text goes back through the decoder, so this comparison covers both directions at
  // once.
  ASSERT_TRUE(write_challenge_reply(text, reply));
  auto from_object = decode_context_challenge_reply(text);
  ASSERT_TRUE(from_object);
  EXPECT_EQ(*from_object, reply);

  // The array form carries no names, and a member is known by its position alone. The order of the
  // names below is therefore part of the format: swapping two of them would put values into the
  // wrong members.
  Json array = Json::array();
  const auto value = challenge_reply_to_value(reply);
  for (const char* name :
       {"typ", "schema_version", "issuer", "audience", "product_id", "account_id", "session_id",
        "activation_epoch", "request_id", "issued_at", "expires_at", "signing_key_id",
        "signature", "purpose", "provider", "grant_id", "provider_userid", "scope",
        "challenge_id", "dispatch_deadline", "maximum_provider_calls"}) {
    array.push_back(value.at(name));
  }
  auto from_array = challenge_reply_from_value(array);
  ASSERT_TRUE(from_array);
  EXPECT_EQ(*from_array, reply);

  Json extra = value;
  // The object form is closed: one unknown member is enough to refuse it, just as one missing
  // member is.
  extra["extra"] = 1;
  EXPECT_FALSE(challenge_reply_from_value(extra));
  Json missing = value;
  missing.erase("scope");
  EXPECT_FALSE(challenge_reply_from_value(missing));
  Json wide = value;
  // This is 2^32, one past the largest 32-bit unsigned value. It has to be refused, since a
  // narrowing read would wrap it to 0.
  wide["maximum_provider_calls"] = 4'294'967'296ULL;
  EXPECT_FALSE(challenge_reply_from_value(wide));
  Json null_member = value;
  // Null does not stand in for a required member; it is refused like an absent one.
  null_member["typ"] = nullptr;
  EXPECT_FALSE(challenge_reply_from_value(null_member));

  // One byte over the size limit gives the same error as text that does not parse.
  EXPECT_EQ(decode_context_challenge_reply(std::string(kMaxContextReplyBytes + 1, ' ')).error(),
            ContextFailure::Malformed);
  EXPECT_EQ(decode_context_challenge_reply(text + "x").error(), ContextFailure::Malformed);
}

// Uses the same account, grant, user id and scope as the fixture's valid reply, so the two can be
// matched against each other in the last test. The values satisfy the input checks, which is why
// the result is unwrapped without a test.
ContextChallengeInputs inputs() {
  return new_context_challenge_inputs("owner.account@example", std::string(32, 'b'), "424242",
                                      {scope_entry("9", 3, 'c'), scope_entry("10", 4, 'd')})
      .value();
}

TEST(ContextChallengeRequest, SignsTheEnvelopeInItsExactForm) {
  testing::ScriptedRandom random;
  auto pending = build_context_challenge_request(signer(), 1'700'000'000, inputs(), random);
  ASSERT_TRUE(pending);
  // The 24 bytes are 192 bits, which at 6 bits a character fill the 32 characters of the request
  // id exactly, with no padding.
  EXPECT_EQ(random.bytes_drawn(), 24U);
  EXPECT_EQ(pending->request_id, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX");
  EXPECT_EQ(pending->session_id, testing::kTestSessionId);
  EXPECT_EQ(pending->activation_epoch, testing::kTestActivationEpoch);
  EXPECT_EQ(pending->issued_at, 1'700'000'000U);
  EXPECT_EQ(pending->inputs, inputs());

  // The signed bytes have their keys in sorted order and leave out the signature, whereas the body
  // sent keeps its own member order. Arrays are not sorted: rig 9 stays ahead of rig 10 in both
  // texts.
  const std::string signed_part =
      R"({"activation_epoch":7,"issued_at":1700000000,"operation":"context_challenge",)"
      R"("payload":{"provider":"miningrigrentals","scope":[)"
      R"({"generation":3,"proof_id":"cccccccccccccccccccccccccccccccc","rig_id":"9"},)"
      R"({"generation":4,"proof_id":"dddddddddddddddddddddddddddddddd","rig_id":"10"}]},)"
      R"("request_id":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYX","schema_version":2,)"
      R"("session_id":"0123456789abcdef0123456789abcdef"})";
  // The test signs the expected bytes itself. Ed25519 signatures are deterministic, so an equal
  // body below shows that the builder signed exactly these bytes.
  const std::string signature =
      encode_signature_text(testing::installation_key().sign(signed_part));
  const std::string expected =
      R"({"schema_version":2,"session_id":"0123456789abcdef0123456789abcdef",)"
      R"("activation_epoch":7,"operation":"context_challenge",)"
      R"("request_id":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYX","issued_at":1700000000,)"
      R"("payload":{"provider":"miningrigrentals","scope":[)"
      R"({"generation":3,"proof_id":"cccccccccccccccccccccccccccccccc","rig_id":"9"},)"
      R"({"generation":4,"proof_id":"dddddddddddddddddddddddddddddddd","rig_id":"10"}]},)"
      R"("signature":")" + signature + R"("})";
  EXPECT_EQ(pending->body.view(), expected);

  // Two requests never share an id.
  auto second = build_context_challenge_request(signer(), 1'700'000'000, inputs(), random);
  ASSERT_TRUE(second);
  // The source continues where the first request stopped, so the id differs although the signer,
  // time and inputs are the same.
  EXPECT_EQ(second->request_id, "GBkaGxwdHh8gISIjJCUmJygpKissLS4v");
}

TEST(ContextChallengeRequest, RefusalsComeBeforeAnythingIsSigned) {
  testing::FailingRandom failing;
  EXPECT_EQ(build_context_challenge_request(signer(), 1, inputs(), failing).error(),
            ContextFailure::NoEntropy);

  testing::ScriptedRandom random;
  // The time is 2^63, one past the signed 64-bit range.
  EXPECT_EQ(build_context_challenge_request(signer(), 9'223'372'036'854'775'808ULL, inputs(),
                                            random)
                .error(),
            ContextFailure::Identity);
  // This has to be read before the next call, which succeeds and draws from the same source.
  EXPECT_EQ(random.calls(), 0U);
  EXPECT_TRUE(build_context_challenge_request(signer(), 9'223'372'036'854'775'807ULL, inputs(),
                                              random));

  // An empty scope is the service's to judge; the request is still built.
  ContextChallengeInputs empty = inputs();
  // The scope is cleared after the checked constructor has run, because that constructor refuses
  // an empty scope itself.
  empty.scope.clear();
  auto pending = build_context_challenge_request(signer(), 1, empty, random);
  ASSERT_TRUE(pending);
  EXPECT_NE(pending->body.view().find(R"("scope":[])"), std::string_view::npos);
}

TEST(ContextChallengeRequest, CheckedInputs) {
  const std::vector<RigScope> scope = {scope_entry("1", 1, 'a')};
  EXPECT_TRUE(new_context_challenge_inputs(std::string(128, 'a'), std::string(32, 'b'), "1", scope));
  struct Case {
    std::string account, grant, userid;
    std::vector<RigScope> scope;
  };
  // Each row breaks one rule. The grant ending in "B" has the right length of 32, so its case is
  // what refuses it, and the long user id is 2^64, one past the largest 64-bit value. These
  // refusals share one error, so the rows need no expected value.
  const Case bad[] = {
      {std::string(129, 'a'), std::string(32, 'b'), "1", scope},
      {"a", std::string(31, 'b'), "1", scope},
      {"a", std::string(33, 'b'), "1", scope},
      {"a", std::string(31, 'b') + "B", "1", scope},
      {"a", std::string(32, 'b'), "18446744073709551616", scope},
      {"a", std::string(32, 'b'), "0", scope},
      {"a", std::string(32, 'b'), "1", {}},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(new_context_challenge_inputs(c.account, c.grant, c.userid, c.scope).error(),
              ContextFailure::Identity)
        << c.account << " " << c.grant << " " << c.userid;
  }
}

TEST(ContextChallengeRequest, ReplyMustAnswerThePendingRequest) {
  testing::ScriptedRandom random;
  auto pending = build_context_challenge_request(signer(), context_test::kChallengeIssuedAt, inputs(),
                                                 random);
  ASSERT_TRUE(pending);
  auto reply = valid_challenge();  // request id AAEC..., as drawn first
  EXPECT_TRUE(check_challenge_reply_against_pending(reply, *pending));
  // The changed replies here are not signed again, since this check compares members with the
  // pending request and takes no keys. A reply may be dated up to 5 seconds before the request; at
  // 6 seconds it is refused.
  reply.issued_at = pending->issued_at - 5;
  EXPECT_TRUE(check_challenge_reply_against_pending(reply, *pending));
  reply.issued_at = pending->issued_at - 6;
  EXPECT_EQ(check_challenge_reply_against_pending(reply, *pending).error(), ContextFailure::Binding);
  reply = valid_challenge();
  // The rig ids still match. A changed generation alone, 4 to 5, breaks the match with the scope
  // that was requested.
  reply.scope[1].generation = 5;
  EXPECT_FALSE(check_challenge_reply_against_pending(reply, *pending));
  reply = valid_challenge();
  reply.request_id = "GBkaGxwdHh8gISIjJCUmJygpKissLS4v";
  EXPECT_FALSE(check_challenge_reply_against_pending(reply, *pending));
}

}  // namespace
}  // namespace bw
