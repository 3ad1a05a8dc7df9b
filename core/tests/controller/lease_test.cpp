#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/controller/lease_reply.h"
#include "core/controller/lease_request.h"
#include "core/json/strict_json.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/signature_text.h"
#include "core/tests/controller/controller_fixture.h"
#include "testing/fake_random.h"

namespace bw::controller_test {
namespace {

constexpr std::array<const char*, 24> kReplyOrder{
    "typ",        "schema_version",      "issuer",     "audience",        "product_id",
    "purpose",    "installation_id",     "session_id", "activation_epoch", "request_id",
    "operation",  "provider",            "rig_id",     "account_id",      "grant_id",
    "proof_id",   "expected_generation", "generation", "state",           "authority_until",
    "issued_at",  "expires_at",          "signing_key_id", "signature"};

PreparedLeaseRequest sign(LeaseOperation op, std::uint64_t issued_at, testing::ScriptedRandom& random,
                          std::uint64_t expected_generation = 7) {
  auto prepared = sign_lease_request(signer(), issued_at, op, inputs(expected_generation), random);
  EXPECT_TRUE(prepared.ok());
  return std::move(prepared).value();
}

TEST(ControllerLeaseRequest, BodyOrderAndSignatureOverCanonicalForm) {
  testing::ScriptedRandom random;
  auto request = sign(LeaseOperation::Acquire, 1000, random);
  const std::string body(request.body.view());
  const std::string expected_prefix =
      std::string(R"({"schema_version":2,"session_id":")") + testing::kTestSessionId +
      R"(","activation_epoch":7,"operation":"acquire","request_id":")" + request.request_id +
      R"(","issued_at":1000,"payload":{"provider":"miningrigrentals","rig_id":"123456","proof_id":")" +
      kProofId + R"(","expected_generation":7},"signature":")";
  ASSERT_EQ(body.substr(0, expected_prefix.size()), expected_prefix);
  EXPECT_EQ(body.size(), expected_prefix.size() + 86 + 2);
  EXPECT_EQ(request.request_id.size(), 32U);
  EXPECT_EQ(random.bytes_drawn(), 24U);

  auto parsed = parse_strict_json(body);
  ASSERT_TRUE(parsed);
  auto signed_bytes = canonical_signing_bytes(*parsed);
  ASSERT_TRUE(signed_bytes);
  EXPECT_EQ(signed_bytes->rfind(R"({"activation_epoch":7,"issued_at":1000,"operation":"acquire",)"
                                R"("payload":{"expected_generation":7,"proof_id":")", 0), 0U);
  EXPECT_EQ(signed_bytes->find("signature"), std::string::npos);
  EXPECT_EQ(signed_bytes->substr(signed_bytes->size() - 48),
            std::string(R"("session_id":")") + testing::kTestSessionId + "\"}");
  auto signature = decode_signature_text(parsed->at("signature").get<std::string>());
  ASSERT_TRUE(signature);
  const auto& key = testing::installation_key().public_key();
  EXPECT_TRUE(verify_ed25519_strict(key, *signed_bytes, *signature));
  EXPECT_FALSE(verify_ed25519_strict(key, body, *signature));

  EXPECT_EQ(request.installation_id, signer().installation_hash());
  EXPECT_EQ(request.account_id, kAccountId);
  EXPECT_EQ(request.grant_id, kGrantId);
  EXPECT_EQ(request.operation, LeaseOperation::Acquire);
}

TEST(ControllerLeaseRequest, RequestsDifferOnlyWhereTheyMust) {
  testing::ScriptedRandom random;
  auto acquire = sign(LeaseOperation::Acquire, 1000, random);
  auto again = sign(LeaseOperation::Acquire, 1000, random);
  auto renew = sign(LeaseOperation::Renew, 1001, random);
  auto a = *parse_strict_json(acquire.body.view());
  auto b = *parse_strict_json(again.body.view());
  auto r = *parse_strict_json(renew.body.view());
  EXPECT_NE(a["request_id"], b["request_id"]);
  EXPECT_NE(a["signature"], b["signature"]);
  EXPECT_EQ(r["operation"], "renew");
  for (const char* name : {"operation", "request_id", "issued_at", "signature"}) {
    a.erase(name);
    r.erase(name);
  }
  EXPECT_EQ(compact_json(a).value(), compact_json(r).value());
}

TEST(ControllerLeaseRequest, RefusalsComeBeforeAnyDraw) {
  testing::FailingRandom failing;
  auto no_entropy = sign_lease_request(signer(), 1000, LeaseOperation::Acquire, inputs(), failing);
  ASSERT_FALSE(no_entropy.ok());
  EXPECT_EQ(no_entropy.error(), ControllerFailure::NoEntropy);

  testing::ScriptedRandom random;
  auto release = sign_lease_request(signer(), 1000, LeaseOperation::Release, inputs(), random);
  ASSERT_FALSE(release.ok());
  EXPECT_EQ(release.error(), ControllerFailure::Invalid);
  EXPECT_EQ(random.calls(), 0U);
}

TEST(ControllerLeaseRequest, BodyLimitAtAndOverFourKilobytes) {
  testing::ScriptedRandom probe;
  const std::size_t base = sign(LeaseOperation::Acquire, 1000, probe).body.size();
  // Only a rig id far longer than its rule allows can reach the limit.
  auto with_rig_length = [](std::size_t length) {
    LeaseInputs long_inputs = inputs();
    long_inputs.rig_id = std::string(length, '9');
    return long_inputs;
  };
  const std::size_t at_limit = kMaxLeaseBodyBytes - base + std::string(kRigId).size();

  testing::ScriptedRandom random;
  auto fits = sign_lease_request(signer(), 1000, LeaseOperation::Acquire,
                                 with_rig_length(at_limit), random);
  ASSERT_TRUE(fits.ok());
  EXPECT_EQ(fits->body.size(), kMaxLeaseBodyBytes);

  testing::ScriptedRandom untouched;
  auto over = sign_lease_request(signer(), 1000, LeaseOperation::Acquire,
                                 with_rig_length(at_limit + 1), untouched);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), ControllerFailure::Invalid);
  EXPECT_EQ(untouched.calls(), 0U);
}

TEST(ControllerLeaseInputs, Rules) {
  EXPECT_TRUE(make_lease_inputs(kAccountId, kGrantId, "18446744073709551615", kProofId, 1).ok());
  EXPECT_TRUE(make_lease_inputs(std::string(128, 'a'), kGrantId, kRigId, kProofId,
                                9'223'372'036'854'775'806ULL).ok());
  struct Case {
    std::string account, grant, rig, proof;
    std::uint64_t generation;
  };
  const Case bad[] = {
      {"", kGrantId, kRigId, kProofId, 7},
      {std::string(129, 'a'), kGrantId, kRigId, kProofId, 7},
      {"acct 1", kGrantId, kRigId, kProofId, 7},
      {kAccountId, std::string(32, 'A'), kRigId, kProofId, 7},
      {kAccountId, std::string(31, 'a'), kRigId, kProofId, 7},
      {kAccountId, kGrantId, kRigId, std::string(33, 'a'), 7},
      {kAccountId, kGrantId, "0", kProofId, 7},
      {kAccountId, kGrantId, "007", kProofId, 7},
      {kAccountId, kGrantId, "18446744073709551616", kProofId, 7},
      {kAccountId, kGrantId, kRigId, kProofId, 0},
      {kAccountId, kGrantId, kRigId, kProofId, 9'223'372'036'854'775'807ULL},
  };
  for (const auto& c : bad) {
    auto made = make_lease_inputs(c.account, c.grant, c.rig, c.proof, c.generation);
    ASSERT_FALSE(made.ok()) << c.account << " " << c.rig << " " << c.generation;
    EXPECT_EQ(made.error(), ControllerFailure::Invalid);
  }
}

class ControllerLeaseReply : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kNow = 1000;

  void SetUp() override { request_ = sign(LeaseOperation::Acquire, 990, random_); }

  Json reply_tree(const PreparedLeaseRequest& request) const {
    Json t = reply_envelope("brackenway_controller", "controller_lease_only",
                            request.installation_id, request.session_id,
                            request.activation_epoch, request.request_id);
    t["operation"] = std::string(lease_operation_text(request.operation));
    t["provider"] = "miningrigrentals";
    t["rig_id"] = request.rig_id;
    t["account_id"] = request.account_id;
    t["grant_id"] = request.grant_id;
    t["proof_id"] = request.proof_id;
    t["expected_generation"] = request.expected_generation;
    t["generation"] = request.operation == LeaseOperation::Acquire
                          ? request.expected_generation + 1
                          : request.expected_generation;
    t["state"] = "active";
    t["authority_until"] = 1200;
    return t;
  }
  Json signed_reply() const { return service_signed(reply_tree(request_)); }
  ControllerResult<VerifiedLease> verify(const std::string& body,
                                         std::uint64_t now = kNow) const {
    return verify_lease_reply(body, request_, trusted_keys(), kIssuer, now);
  }
  ControllerResult<VerifiedLease> verify(const Json& tree, std::uint64_t now = kNow) const {
    return verify(tree.dump(), now);
  }

  testing::ScriptedRandom random_;
  PreparedLeaseRequest request_;
};

TEST_F(ControllerLeaseReply, AcceptedInObjectArrayAndReorderedForms) {
  const Json reply = signed_reply();
  auto lease = verify(reply);
  ASSERT_TRUE(lease.ok());
  EXPECT_EQ(lease->generation, 8U);
  EXPECT_EQ(lease->authority_until, 1200U);
  EXPECT_EQ(lease->rig_id, kRigId);
  EXPECT_EQ(lease->proof_id, kProofId);
  EXPECT_EQ(lease->installation_id, signer().installation_hash());
  EXPECT_EQ(lease->operation, LeaseOperation::Acquire);

  EXPECT_TRUE(verify(as_array(reply, kReplyOrder)).ok());
  // Members in reverse order, with white space, still verify.
  std::string reversed = "{";
  for (auto it = kReplyOrder.rbegin(); it != kReplyOrder.rend(); ++it) {
    if (reversed.size() > 1) reversed += " ,\n";
    reversed += Json(*it).dump() + " : " + reply.at(*it).dump();
  }
  EXPECT_TRUE(verify("\t" + reversed + "}\r\n").ok());

  // The one-member object spelling of the operation reads as its text.
  Json object_operation = reply;
  object_operation["operation"] = Json{{"acquire", nullptr}};
  EXPECT_TRUE(verify(object_operation).ok());
}

TEST_F(ControllerLeaseReply, SizeLimitAtAndOverFourKilobytes) {
  std::string body = signed_reply().dump();
  ASSERT_LT(body.size(), kMaxLeaseReplyBytes);
  body.append(kMaxLeaseReplyBytes - body.size(), ' ');
  EXPECT_TRUE(verify(body).ok());
  auto over = verify(body + " ");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), ControllerFailure::Malformed);
}

TEST_F(ControllerLeaseReply, MalformedShapes) {
  const Json reply = signed_reply();
  std::vector<std::string> bodies;
  auto with = [&](const char* name, Json value) {
    Json t = reply;
    t[name] = std::move(value);
    bodies.push_back(t.dump());
  };
  with("Typ", "brackenway_controller");  // a case variant is an unknown member
  with("extra", 1);
  with("operation", "release");
  with("operation", Json{{"renew", 1}});
  with("state", nullptr);
  with("issued_at", -1);
  with("schema_version", 4'294'967'296ULL);
  {
    Json t = reply;
    t.erase("proof_id");
    bodies.push_back(t.dump());
  }
  bodies.push_back(reply.dump() + "x");
  bodies.push_back(as_array(reply, kReplyOrder).dump().replace(1, 0, "0,"));  // 25 elements
  {
    std::string fraction = reply.dump();
    const std::string at = R"("issued_at":1000)";
    fraction.replace(fraction.find(at), at.size(), R"("issued_at":1000.0)");
    bodies.push_back(fraction);
  }
  for (const auto& body : bodies) {
    auto result = verify(body);
    ASSERT_FALSE(result.ok()) << body;
    EXPECT_EQ(result.error(), ControllerFailure::Malformed) << body;
  }
}

TEST_F(ControllerLeaseReply, SignatureChecksComeFirst) {
  const Json reply = signed_reply();
  const std::string sig = reply["signature"].get<std::string>();
  std::vector<Json> bad;
  for (const std::string& text : {sig + "=", sig + "==", sig.substr(0, 85)}) {
    Json t = reply;
    t["signature"] = text;
    bad.push_back(t);
  }
  {
    Json t = reply;  // a valid signature, but under a key id nobody trusts
    t["signing_key_id"] = "brackenway-ed25519-v2";
    service_sign(t);
    bad.push_back(t);
  }
  {
    Json t = reply;  // mismatched and not re-signed: the signature decides
    t["generation"] = 9;
    bad.push_back(t);
  }
  for (const auto& t : bad) {
    auto result = verify(t);
    ASSERT_FALSE(result.ok()) << t.dump();
    EXPECT_EQ(result.error(), ControllerFailure::BadSignature) << t.dump();
  }
  auto empty = verify_lease_reply(reply.dump(), request_, TrustedKeySet{}, kIssuer, kNow);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), ControllerFailure::BadSignature);
}

TEST_F(ControllerLeaseReply, EveryMemberMismatchReSigned) {
  const std::pair<const char*, Json> changes[] = {
      {"typ", "brackenway_controller_release"},
      {"schema_version", 3},
      {"issuer", "https://velmorant.example/other"},
      {"audience", "velmorant-brackenway-web"},
      {"product_id", "cobalt_windmill"},
      {"purpose", "controller_release_only"},
      {"installation_id", std::string(64, 'b')},
      {"session_id", "fedcba9876543210fedcba9876543210"},
      {"activation_epoch", 8},
      {"request_id", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
      {"operation", "renew"},
      {"provider", "nicehash"},
      {"rig_id", "123457"},
      {"account_id", "acct-43@example.org"},
      {"grant_id", std::string(32, '3')},
      {"proof_id", std::string(32, '4')},
      {"expected_generation", 6},
      {"generation", 7},
      {"state", "draining"},
  };
  for (const auto& [name, value] : changes) {
    Json t = reply_tree(request_);
    t[name] = value;
    service_sign(t);
    auto result = verify(t);
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error(), ControllerFailure::Mismatch) << name;
  }
}

TEST_F(ControllerLeaseReply, RenewKeepsTheGeneration) {
  testing::ScriptedRandom random;
  request_ = sign(LeaseOperation::Renew, 990, random);
  Json t = reply_tree(request_);
  EXPECT_EQ(t["generation"], 7);
  service_sign(t);
  auto lease = verify(t);
  ASSERT_TRUE(lease.ok());
  EXPECT_EQ(lease->generation, 7U);
  EXPECT_EQ(lease->operation, LeaseOperation::Renew);
  t["generation"] = 8;
  service_sign(t);
  EXPECT_EQ(verify(t).error(), ControllerFailure::Mismatch);
}

TEST_F(ControllerLeaseReply, TimeWindow) {
  struct Case {
    std::uint64_t issued_at, expires_at, authority_until;
    bool passes;
  };
  // The request was issued at 990; now is 1000.
  const Case cases[] = {
      {985, 1010, 1200, true},   {984, 1010, 1200, false},  // T1
      {1005, 1010, 1200, true},  {1006, 1010, 1200, false},  // T2
      {1000, 1001, 1200, true},  {1000, 1030, 1200, true},
      {1000, 1000, 1200, false}, {1000, 1031, 1200, false},  // T3, T5
      {995, 995, 1200, false},                                // T4 (and T3)
      {1000, 1010, 1010, true},  {1000, 1010, 1300, true},
      {1000, 1010, 1009, false}, {1000, 1010, 1301, false},  // T7, T8
  };
  for (const auto& c : cases) {
    Json t = reply_tree(request_);
    t["issued_at"] = c.issued_at;
    t["expires_at"] = c.expires_at;
    t["authority_until"] = c.authority_until;
    service_sign(t);
    auto result = verify(t);
    EXPECT_EQ(result.ok(), c.passes) << c.issued_at << " " << c.expires_at << " "
                                     << c.authority_until;
    if (!c.passes && !result.ok()) {
      EXPECT_EQ(result.error(), ControllerFailure::Mismatch);
    }
  }
  // T6: authority that ends now has already ended.
  Json t = reply_tree(request_);
  t["issued_at"] = 995;
  t["expires_at"] = 1001;
  t["authority_until"] = 1001;
  service_sign(t);
  EXPECT_TRUE(verify(t).ok());
  EXPECT_EQ(verify(t, 1001).error(), ControllerFailure::Mismatch);
}

TEST_F(ControllerLeaseReply, EarlyRequestAcceptsAnyIssueTimeFromZero) {
  testing::ScriptedRandom random;
  request_ = sign(LeaseOperation::Acquire, 3, random);
  Json t = reply_tree(request_);
  t["issued_at"] = 0;
  t["expires_at"] = 10;
  t["authority_until"] = 100;
  service_sign(t);
  EXPECT_TRUE(verify(t, 4).ok());
}

}  // namespace
}  // namespace bw::controller_test
