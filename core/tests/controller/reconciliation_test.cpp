#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <string>

#include "core/controller/lease_request.h"
#include "core/controller/reconciliation.h"
#include "core/controller/release_request.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/signature_text.h"
#include "core/tests/controller/controller_fixture.h"
#include "core/util/sha.h"
#include "testing/fake_random.h"

namespace bw::controller_test {
namespace {

constexpr std::array<const char*, 26> kReconciliationReplyOrder{
    "typ", "schema_version", "issuer", "audience", "product_id", "purpose", "installation_id",
    "session_id", "activation_epoch", "request_id", "account_id", "grant_id",
    "original_session_id", "original_activation_epoch", "original_request_id",
    "original_operation", "original_digest", "provider", "rig_id", "expected_generation",
    "status", "result_digest", "issued_at", "expires_at", "signing_key_id", "signature"};

const std::string kResultDigest(64, 'c');

SavedMutation saved_acquire(testing::ScriptedRandom& random) {
  auto request =
      sign_lease_request(signer(), 900, LeaseOperation::Acquire, inputs(), random).value();
  return build_lease_saved_mutation(request).value();
}

class ControllerReconciliation : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kNow = 1000;

  void SetUp() override {
    saved_ = saved_acquire(random_);
    auto prepared = sign_reconcile_request(later_session_signer(), 1000, saved_, random_);
    ASSERT_TRUE(prepared.ok());
    request_ = std::move(prepared).value();
  }

  Json reply_tree(const PreparedReconcile& request) const {
    const Original original = decode_saved_controller_request(request.saved).value();
    Json t = reply_envelope("brackenway_controller_reconciliation",
                            "controller_reconciliation_only", request.installation_id,
                            request.session_id, request.activation_epoch, request.request_id);
    t["account_id"] = request.saved.account_id;
    t["grant_id"] = request.saved.grant_id;
    t["original_session_id"] = original.session_id;
    t["original_activation_epoch"] = original.activation_epoch;
    t["original_request_id"] = original.request_id;
    t["original_operation"] = std::string(lease_operation_text(original.operation));
    t["original_digest"] = saved_request_digest(request.saved).value();
    t["provider"] = original.payload.provider;
    t["rig_id"] = original.payload.rig_id;
    t["expected_generation"] = original.payload.expected_generation;
    t["status"] = "committed";
    t["result_digest"] = kResultDigest;
    return t;
  }
  Json signed_reply() const { return service_signed(reply_tree(request_)); }
  ControllerResult<ReconciliationReply> read(const std::string& body,
                                             std::uint64_t now = kNow) const {
    return read_reconciliation_reply(request_, body, trusted_keys(), kIssuer, now);
  }
  ControllerResult<ReconciliationReply> read(const Json& tree, std::uint64_t now = kNow) const {
    return read(tree.dump(), now);
  }

  testing::ScriptedRandom random_;
  SavedMutation saved_;
  PreparedReconcile request_;
};

TEST_F(ControllerReconciliation, RequestQuotesTheSavedRequestAndVerifies) {
  const Json body = *parse_strict_json(request_.body.view());
  EXPECT_EQ(body["operation"], "reconcile_mutation");
  EXPECT_EQ(body["session_id"], later_session_signer().session_id());
  EXPECT_EQ(body["activation_epoch"], 8);
  EXPECT_EQ(body["request_id"], request_.request_id);
  const Json stored = *parse_strict_json(saved_.body);
  EXPECT_TRUE(json_equal(body["payload"], Json{{"original", stored}}));
  // Written anew: the quoted payload lists expected_generation before proof_id.
  const std::string text(request_.body.view());
  EXPECT_NE(text.find(R"("rig_id":"123456","expected_generation":7,"proof_id":")"),
            std::string::npos);
  EXPECT_EQ(text.rfind(R"({"schema_version":2,"session_id":")", 0), 0U);

  auto signature = decode_signature_text(body["signature"].get<std::string>());
  ASSERT_TRUE(signature);
  EXPECT_TRUE(verify_ed25519_strict(testing::installation_key().public_key(),
                                    canonical_signing_bytes(body).value(), *signature));

  auto second = sign_reconcile_request(later_session_signer(), 1000, saved_, random_);
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second->request_id, request_.request_id);
  const Json other = *parse_strict_json(second->body.view());
  EXPECT_NE(other["signature"], body["signature"]);
  EXPECT_TRUE(json_equal(other["payload"], body["payload"]));
}

TEST_F(ControllerReconciliation, RefusalsBeforeAnyDraw) {
  SavedMutation broken = saved_;
  broken.schema_version = 2;
  testing::ScriptedRandom untouched;
  EXPECT_EQ(sign_reconcile_request(signer(), 1000, broken, untouched).error(),
            ControllerFailure::Invalid);
  EXPECT_EQ(untouched.calls(), 0U);
  testing::FailingRandom failing;
  EXPECT_EQ(sign_reconcile_request(signer(), 1000, saved_, failing).error(),
            ControllerFailure::NoEntropy);
}

TEST_F(ControllerReconciliation, DigestCoversTheWholeSignedRequest) {
  const Original o = decode_saved_controller_request(saved_).value();
  // Canonical text written out by hand, so the digest does not depend on the encoder.
  const std::string canonical =
      std::string(R"({"activation_epoch":7,"issued_at":900,"operation":"acquire","payload":)") +
      R"({"expected_generation":7,"proof_id":")" + kProofId +
      R"(","provider":"miningrigrentals","rig_id":"123456"},"request_id":")" + o.request_id +
      R"(","schema_version":2,"session_id":")" + testing::kTestSessionId + R"(","signature":")" +
      o.signature + "\"}";
  EXPECT_EQ(saved_request_digest(saved_).value(), sha256_hex(canonical));
  EXPECT_NE(saved_request_digest(saved_).value(), sha256_hex(original_signing_bytes(o).value()));

  SavedMutation respaced = saved_;
  respaced.body = parse_strict_json(saved_.body)->dump(1);
  EXPECT_EQ(saved_request_digest(respaced).value(), saved_request_digest(saved_).value());
}

TEST_F(ControllerReconciliation, ReleaseQuotesNoProof) {
  VerifiedLease lease{signer().installation_hash(), signer().session_id(), kAccountId, kGrantId,
                      kRigId, kProofId, 8, signer().activation_epoch(), 1100,
                      LeaseOperation::Acquire};
  auto release = sign_controller_release(signer(), 950, lease, random_).value();
  auto saved = build_release_saved_mutation(release).value();
  auto prepared = sign_reconcile_request(signer(), 1000, saved, random_);
  ASSERT_TRUE(prepared.ok());
  EXPECT_EQ(std::string(prepared->body.view()).find("proof_id"), std::string::npos);
  Json t = reply_tree(*prepared);
  EXPECT_EQ(t["original_operation"], "release");
  t["status"] = "not_committed_closed";
  t["result_digest"] = nullptr;
  service_sign(t);
  t.erase("result_digest");
  auto accepted = read_reconciliation_reply(*prepared, t.dump(), trusted_keys(), kIssuer, 1000);
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(accepted->status, ReconciliationStatus::NotCommittedClosed);
  EXPECT_FALSE(accepted->result_digest.has_value());
}

TEST_F(ControllerReconciliation, AcceptedFormsAndSizeLimit) {
  const Json reply = signed_reply();
  auto accepted = read(reply);
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(accepted->status, ReconciliationStatus::Committed);
  EXPECT_EQ(accepted->result_digest, kResultDigest);
  EXPECT_TRUE(read(as_array(reply, kReconciliationReplyOrder)).ok());
  EXPECT_TRUE(read(reply.dump(4)).ok());

  std::string body = reply.dump();
  body.append(kMaxReconcileBytes - body.size(), ' ');
  EXPECT_TRUE(read(body).ok());
  EXPECT_EQ(read(body + " ").error(), ControllerFailure::Malformed);
}

TEST_F(ControllerReconciliation, AbsentResultDigestIsSignedAsNull) {
  Json t = reply_tree(request_);
  t["status"] = "not_committed_closed";
  t["result_digest"] = nullptr;
  service_sign(t);  // over 25 members, result_digest null
  EXPECT_TRUE(read(t).ok());
  Json missing = t;
  missing.erase("result_digest");
  EXPECT_TRUE(read(missing).ok());

  Json over_24 = reply_tree(request_);
  over_24["status"] = "not_committed_closed";
  over_24.erase("result_digest");
  service_sign(over_24);  // signed without the null member
  EXPECT_EQ(read(over_24).error(), ControllerFailure::BadSignature);
}

TEST_F(ControllerReconciliation, SignatureChecks) {
  const Json reply = signed_reply();
  const std::string sig = reply["signature"].get<std::string>();
  Json padded = reply;
  padded["signature"] = sig + "=";
  Json foreign_key = reply;
  foreign_key["signing_key_id"] = "brackenway-ed25519-v0";
  service_sign(foreign_key);
  Json unsigned_change = reply;
  unsigned_change["rig_id"] = "999";
  for (const Json& t : {padded, foreign_key, unsigned_change}) {
    EXPECT_EQ(read(t).error(), ControllerFailure::BadSignature) << t.dump();
  }
}

TEST_F(ControllerReconciliation, EveryOneMemberMismatchReSigned) {
  const std::pair<const char*, Json> changes[] = {
      {"typ", "brackenway_controller"},
      {"schema_version", 1},
      {"issuer", "https://velmorant.example/other"},
      {"audience", "velmorant-brackenway-web"},
      {"product_id", "cobalt"},
      {"purpose", "controller_lease_only"},
      {"installation_id", std::string(64, 'e')},
      {"session_id", testing::kTestSessionId},
      {"activation_epoch", 7},
      {"request_id", "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"},
      {"account_id", "acct-43"},
      {"grant_id", std::string(32, '9')},
      {"original_session_id", "fedcba9876543210fedcba9876543210"},
      {"original_activation_epoch", 8},
      {"original_request_id", "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC"},
      {"original_operation", "renew"},
      {"original_digest", std::string(64, 'd')},
      {"provider", "nicehash"},
      {"rig_id", "123457"},
      {"expected_generation", 8},
      {"result_digest", std::string(64, 'C')},
      {"result_digest", std::string(63, 'c')},
      {"result_digest", nullptr},
      {"status", "not_committed_closed"},
  };
  for (const auto& [name, value] : changes) {
    Json t = reply_tree(request_);
    t[name] = value;
    service_sign(t);
    auto result = read(t);
    ASSERT_FALSE(result.ok()) << name << " " << value.dump();
    EXPECT_EQ(result.error(), ControllerFailure::Mismatch) << name << " " << value.dump();
  }
  Json upper = reply_tree(request_);
  std::string digest = upper["original_digest"].get<std::string>();
  for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper["original_digest"] = digest;
  service_sign(upper);
  EXPECT_EQ(read(upper).error(), ControllerFailure::Mismatch);
}

TEST_F(ControllerReconciliation, ReplyForAnEarlierSessionIsRefused) {
  // Same saved request, reconciled earlier under the session that made it.
  auto earlier = sign_reconcile_request(signer(), 1000, saved_, random_).value();
  Json t = reply_tree(earlier);
  service_sign(t);
  EXPECT_TRUE(read_reconciliation_reply(earlier, t.dump(), trusted_keys(), kIssuer, kNow).ok());
  t["request_id"] = request_.request_id;  // even naming the current request id
  service_sign(t);
  EXPECT_EQ(read(t).error(), ControllerFailure::Mismatch);
}

TEST_F(ControllerReconciliation, TimeChecks) {
  struct Case {
    std::uint64_t issued_at, expires_at, now;
    bool passes;
  };
  // The request was issued at 1000.
  const Case cases[] = {
      {995, 1010, 1000, true},   {994, 1010, 1000, false},
      {1005, 1010, 1000, true},  {1006, 1010, 1000, false},
      {1000, 1001, 1000, true},  {1000, 1000, 1000, false},
      {1000, 1030, 1000, true},  {1000, 1031, 1000, false},
      {1000, 1010, 1009, true},  {1000, 1010, 1010, false},
  };
  for (const auto& c : cases) {
    Json t = reply_tree(request_);
    t["issued_at"] = c.issued_at;
    t["expires_at"] = c.expires_at;
    service_sign(t);
    auto result = read(t, c.now);
    EXPECT_EQ(result.ok(), c.passes) << c.issued_at << " " << c.expires_at << " " << c.now;
    if (!c.passes && !result.ok()) {
      EXPECT_EQ(result.error(), ControllerFailure::Mismatch);
    }
  }
}

TEST_F(ControllerReconciliation, ContentCheckRepeatsWithoutTheRequest) {
  auto reply = read(signed_reply()).value();
  EXPECT_TRUE(verify_reconciliation_reply(reply, saved_, kIssuer).ok());
  EXPECT_EQ(verify_reconciliation_reply(reply, saved_, "https://other").error(),
            ControllerFailure::Mismatch);
  // A broken saved record gives its own kind before the reply is looked at.
  SavedMutation broken = saved_;
  broken.installation_id = std::string(64, 'A');
  EXPECT_EQ(verify_reconciliation_reply(ReconciliationReply{}, broken, kIssuer).error(),
            ControllerFailure::Invalid);
  broken = saved_;
  broken.body = "[]";
  EXPECT_EQ(verify_reconciliation_reply(ReconciliationReply{}, broken, kIssuer).error(),
            ControllerFailure::Malformed);
}

TEST(ControllerReconciliationReply, ReadingRules) {
  Json base = Json::object();
  for (const char* name : kReconciliationReplyOrder) base[name] = "x";
  for (const char* name : {"schema_version", "activation_epoch", "original_activation_epoch",
                           "expected_generation", "issued_at", "expires_at"}) {
    base[name] = 1;
  }
  base["original_operation"] = "release";
  base["status"] = "committed";
  ASSERT_TRUE(decode_reconciliation_reply(base.dump()).ok());

  Json null_digest = base;
  null_digest["result_digest"] = nullptr;
  Json no_digest = base;
  no_digest.erase("result_digest");
  EXPECT_EQ(decode_reconciliation_reply(null_digest.dump()).value(),
            decode_reconciliation_reply(no_digest.dump()).value());

  Json max32 = base;
  max32["schema_version"] = 4'294'967'295ULL;
  EXPECT_TRUE(decode_reconciliation_reply(max32.dump()).ok());
  EXPECT_TRUE(decode_reconciliation_reply(base.dump() + " \t\r\n").ok());

  std::vector<std::string> bad;
  auto with = [&](const char* name, Json value) {
    Json t = base;
    t[name] = std::move(value);
    bad.push_back(t.dump());
  };
  with("note", "");
  with("status", "Committed");
  with("original_operation", "RELEASE");
  with("schema_version", 4'294'967'296ULL);
  with("expires_at", -1);
  with("expires_at", "100");
  with("typ", nullptr);
  std::string twice = base.dump();
  twice.insert(twice.size() - 1, R"(,"status":"committed")");
  bad.push_back(twice);
  for (const char* number : {"1e3", "1.0"}) {
    std::string text = base.dump();
    const std::string at = R"("expires_at":1)";
    text.replace(text.find(at), at.size(), std::string(R"("expires_at":)") + number);
    bad.push_back(text);
  }
  bad.push_back(base.dump() + "x");
  for (const auto& text : bad) {
    EXPECT_EQ(decode_reconciliation_reply(text).error(), ControllerFailure::Malformed) << text;
  }
}

TEST(ControllerReconciliationReply, ReceiptText) {
  ReconciliationReply r;
  r.typ = "t\x1f";
  r.issuer = "caf\xc3\xa9";
  r.status = ReconciliationStatus::NotCommittedClosed;
  r.original_operation = LeaseOperation::Renew;
  const std::string text = encode_reconciliation_reply(r).value();
  EXPECT_EQ(text.rfind(R"({"typ":"t\u001f","schema_version":0,"issuer":"café",)", 0), 0U);
  EXPECT_NE(text.find(R"("status":"not_committed_closed","result_digest":null,"issued_at":0,)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("original_operation":"renew")"), std::string::npos);
  EXPECT_EQ(decode_reconciliation_reply(text).value(), r);
}

}  // namespace
}  // namespace bw::controller_test
