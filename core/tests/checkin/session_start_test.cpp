// The signed session-start request and the check of the service's reply.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/checkin/session_start_reply.h"
#include "core/checkin/session_start_request.h"
#include "core/checkin/session_start_values.h"
#include "core/json/canonical_json.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/service_identity.h"
#include "core/protocol/signature_text.h"
#include "core/protocol/trusted_keys.h"
#include "testing/fake_random.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

constexpr std::uint64_t kStartNow = 1'700'000'000;
constexpr std::string_view kIssuer = "https://service.test/brackenway";

SessionStartRequest request_at(std::uint64_t now = kStartNow) {
  testing::ScriptedRandom random;
  auto built = build_session_start_request(testing::installation_key(), now, random);
  EXPECT_TRUE(built.ok());
  return built ? std::move(*built) : SessionStartRequest{};
}

TrustedKeySet service_keys() { return service_trusted_key_set(testing::service_key().public_key()); }

Json reply_for(const SessionStartRequest& request) {
  return Json{{"schema_version", 1},
              {"typ", "brackenway_session_start"},
              {"issuer", kIssuer},
              {"audience", kServiceAudience},
              {"product_id", kServiceProductId},
              {"installation_id", request.installation_id},
              {"request_id", request.request_id},
              {"startup_nonce", request.startup_nonce},
              {"account_id", "acct-1"},
              {"session_id", testing::kTestSessionId},
              {"activation_epoch", testing::kTestActivationEpoch},
              {"issued_at", kStartNow},
              {"expires_at", kStartNow + 3600},
              {"signing_key_id", testing::kServiceKeyId},
              {"signature", ""}};
}

void sign(Json& reply, const Ed25519KeyPair& key = testing::service_key()) {
  auto message = canonical_signing_bytes(reply);
  ASSERT_TRUE(message.ok());
  reply["signature"] = encode_signature_text(key.sign(*message));
}

TEST(SessionStartRequest, NamesTheInstallationAndIsSignedByItsKey) {
  testing::ScriptedRandom random;
  auto request = build_session_start_request(testing::installation_key(), kStartNow, random);
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(random.bytes_drawn(), 48u);
  EXPECT_EQ(request->schema_version, 1u);
  EXPECT_EQ(request->typ, "brackenway_session_start_request");
  EXPECT_EQ(request->installation_id, installation_hash_of(testing::installation_key().public_key()));
  EXPECT_EQ(request->public_key_b64.size(), 44u);
  EXPECT_TRUE(is_startup_nonce_text(request->startup_nonce));
  EXPECT_TRUE(is_startup_nonce_text(request->request_id));
  EXPECT_NE(request->startup_nonce, request->request_id);
  EXPECT_EQ(request->issued_at, kStartNow);

  auto message = canonical_signing_bytes(session_start_request_to_value(*request));
  auto signature = decode_signature_text(request->signature);
  ASSERT_TRUE(message.ok() && signature);
  EXPECT_TRUE(verify_ed25519_strict(testing::installation_key().public_key(), *message, *signature));

  auto text = write_session_start_request(*request);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->rfind(R"({"schema_version":1,"typ":"brackenway_session_start_request","installation_id":")", 0),
            0u);
  EXPECT_TRUE(text->ends_with(R"(,"issued_at":1700000000,"signature":")" + request->signature + R"("})"));
  EXPECT_EQ(Json::parse(*text), session_start_request_to_value(*request));
}

TEST(SessionStartRequest, RefusesBadTimeAndAFailedRandomSource) {
  testing::ScriptedRandom random;
  EXPECT_EQ(build_session_start_request(testing::installation_key(), 0, random).error(), CheckinFailure::Mismatch);
  EXPECT_EQ(build_session_start_request(testing::installation_key(), 1ULL << 63, random).error(),
            CheckinFailure::Mismatch);
  EXPECT_EQ(random.calls(), 0u);
  testing::FailingRandom failing;
  EXPECT_EQ(build_session_start_request(testing::installation_key(), kStartNow, failing).error(),
            CheckinFailure::NoEntropy);
}

TEST(StartupNonceText, OnlyTheCanonicalSpellingOf24Bytes) {
  const std::string good(32, 'A');
  EXPECT_TRUE(is_startup_nonce_text(good));
  EXPECT_FALSE(is_startup_nonce_text(std::string(31, 'A')));
  EXPECT_FALSE(is_startup_nonce_text(std::string(32, 'A') + "=="));
  EXPECT_FALSE(is_startup_nonce_text(std::string(31, 'A') + "+"));
  EXPECT_FALSE(is_startup_nonce_text(std::string(36, 'A')));
}

TEST(SessionStartReply, VerifiedReplyGivesTheNewSession) {
  const SessionStartRequest request = request_at();
  Json reply = reply_for(request);
  sign(reply);
  auto verified = verify_session_start_reply(reply.dump(), request, service_keys(), kIssuer, kStartNow);
  ASSERT_TRUE(verified.ok()) << static_cast<int>(verified.error());
  EXPECT_EQ(verified->account_id, "acct-1");
  EXPECT_EQ(verified->startup_nonce, request.startup_nonce);
  EXPECT_EQ(verified->session_id, testing::kTestSessionId);
  EXPECT_EQ(verified->activation_epoch, testing::kTestActivationEpoch);
  EXPECT_EQ(verified->expires_at, kStartNow + 3600);

  // The positional form of the same record reads the same.
  Json array = Json::array();
  for (const char* name : {"schema_version", "typ", "issuer", "audience", "product_id", "installation_id",
                           "request_id", "startup_nonce", "account_id", "session_id", "activation_epoch",
                           "issued_at", "expires_at", "signing_key_id", "signature"}) {
    array.push_back(reply[name]);
  }
  EXPECT_TRUE(verify_session_start_reply(array.dump(), request, service_keys(), kIssuer, kStartNow).ok());
}

struct ReplyCase {
  const char* name;
  std::function<void(Json&)> change;
  CheckinFailure expected;
  bool resign = true;
  std::uint64_t now = kStartNow;
};

TEST(SessionStartReply, EachMemberIsCheckedBeforeUse) {
  const std::vector<ReplyCase> cases{
      {"missing member", [](Json& r) { r.erase("expires_at"); }, CheckinFailure::Malformed},
      {"extra member", [](Json& r) { r["ready_until"] = kStartNow; }, CheckinFailure::Malformed},
      {"epoch as text", [](Json& r) { r["activation_epoch"] = "7"; }, CheckinFailure::Malformed},
      {"negative time", [](Json& r) { r["issued_at"] = -1; }, CheckinFailure::Malformed},
      {"schema beyond 32 bits", [](Json& r) { r["schema_version"] = 1ULL << 32; }, CheckinFailure::Malformed},
      {"null account", [](Json& r) { r["account_id"] = nullptr; }, CheckinFailure::Malformed},
      {"changed after signing", [](Json& r) { r["account_id"] = "acct-2"; }, CheckinFailure::Signature, false},
      {"unknown signing key", [](Json& r) { r["signing_key_id"] = "other-key"; }, CheckinFailure::Signature},
      {"signature text unusable", [](Json& r) { r["signature"] = "AAAA"; }, CheckinFailure::Signature, false},
      {"typ", [](Json& r) { r["typ"] = "brackenway_session_checkin"; }, CheckinFailure::Mismatch},
      {"schema 2", [](Json& r) { r["schema_version"] = 2; }, CheckinFailure::Mismatch},
      {"issuer", [](Json& r) { r["issuer"] = std::string(kServiceIssuer); }, CheckinFailure::Mismatch},
      {"audience", [](Json& r) { r["audience"] = "someone-else"; }, CheckinFailure::Mismatch},
      {"product", [](Json& r) { r["product_id"] = "other_product"; }, CheckinFailure::Mismatch},
      {"installation echo", [](Json& r) { r["installation_id"] = std::string(64, 'a'); }, CheckinFailure::Mismatch},
      {"request echo", [](Json& r) { r["request_id"] = std::string(32, 'B'); }, CheckinFailure::Mismatch},
      {"nonce echo", [](Json& r) { r["startup_nonce"] = std::string(32, 'B'); }, CheckinFailure::Mismatch},
      {"account id with a solidus", [](Json& r) { r["account_id"] = "acct/1"; }, CheckinFailure::Mismatch},
      {"empty account id", [](Json& r) { r["account_id"] = ""; }, CheckinFailure::Mismatch},
      {"session id uppercase", [](Json& r) { r["session_id"] = "0123456789ABCDEF0123456789ABCDEF"; },
       CheckinFailure::Mismatch},
      {"session id short", [](Json& r) { r["session_id"] = "0123456789abcdef"; }, CheckinFailure::Mismatch},
      {"epoch 0", [](Json& r) { r["activation_epoch"] = 0; }, CheckinFailure::Mismatch},
      {"epoch beyond signed range", [](Json& r) { r["activation_epoch"] = 1ULL << 63; }, CheckinFailure::Mismatch},
      {"issued 31 s ahead", [](Json& r) { r["issued_at"] = kStartNow + 31; }, CheckinFailure::TimeWindow},
      {"issued at its expiry", [](Json& r) { r["issued_at"] = kStartNow + 3600; }, CheckinFailure::TimeWindow},
      {"expired", [](Json& r) { r["expires_at"] = kStartNow; }, CheckinFailure::TimeWindow},
      {"expired at a later check", [](Json&) {}, CheckinFailure::TimeWindow, true, kStartNow + 3600},
  };
  const SessionStartRequest request = request_at();
  for (const ReplyCase& c : cases) {
    Json reply = reply_for(request);
    sign(reply);
    c.change(reply);
    if (c.resign) sign(reply);
    auto verified = verify_session_start_reply(reply.dump(), request, service_keys(), kIssuer, c.now);
    ASSERT_FALSE(verified.ok()) << c.name;
    EXPECT_EQ(verified.error(), c.expected) << c.name;
  }
}

TEST(SessionStartReply, ClockAllowanceWrongKeyAndSize) {
  const SessionStartRequest request = request_at();
  Json ahead = reply_for(request);
  ahead["issued_at"] = kStartNow + 30;
  sign(ahead);
  EXPECT_TRUE(verify_session_start_reply(ahead.dump(), request, service_keys(), kIssuer, kStartNow).ok());

  Json by_installation = reply_for(request);
  sign(by_installation, testing::installation_key());
  EXPECT_EQ(verify_session_start_reply(by_installation.dump(), request, service_keys(), kIssuer, kStartNow).error(),
            CheckinFailure::Signature);

  EXPECT_EQ(verify_session_start_reply("{", request, service_keys(), kIssuer, kStartNow).error(),
            CheckinFailure::Malformed);
  Json padded = reply_for(request);
  sign(padded);
  std::string big = padded.dump();
  big.insert(1, std::string(kMaxSessionStartReplyBytes, ' '));
  EXPECT_EQ(verify_session_start_reply(big, request, service_keys(), kIssuer, kStartNow).error(),
            CheckinFailure::TooLarge);
}

}  // namespace
}  // namespace bw
