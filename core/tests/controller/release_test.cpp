/*
 * Exercises both halves of giving a rig back: signing a release request from a held lease, and
 * checking the service's signed reply to it. The signing tests fix the body text, the bytes the
 * signature covers, the size and generation limits, and that a refused lease draws no randomness.
 * The reply tests sign a release first, build a reply tree around its ids, change members, and
 * pass the result to verify_release_reply. Whether a changed tree is signed again decides what is
 * tested: signed again, it reaches the member checks; left as it was, it shows that shape is
 * judged before the signature.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/controller/release_reply.h"
#include "core/controller/release_request.h"
#include "core/json/strict_json.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/signature_text.h"
#include "core/tests/controller/controller_fixture.h"
#include "testing/fake_random.h"

namespace bw::controller_test {
namespace {

// In the array form a value is known by its position alone, so this list must match the order the
// reply reader expects. The signature comes last, which is why short_array below loses exactly
// that member.
constexpr std::array<const char*, 24> kReleaseOrder{
    "typ",        "schema_version", "issuer",     "audience",        "product_id",
    "purpose",    "installation_id", "session_id", "activation_epoch", "request_id",
    "operation",  "provider",       "rig_id",     "account_id",      "grant_id",
    "expected_generation", "generation", "state", "authority_until", "drain_pending",
    "issued_at",  "expires_at",     "signing_key_id", "signature"};

// Filled by position, so the values must follow the field order of VerifiedLease. The identity
// fields come from signer(), which the signing checks compare against, and authority_until is
// 1100, 100 past the signing time of 1000 used in most tests.
VerifiedLease lease(std::uint64_t generation = 7) {
  return VerifiedLease{signer().installation_hash(), signer().session_id(), kAccountId, kGrantId,
                       kRigId, kProofId, generation, signer().activation_epoch(), 1100,
                       LeaseOperation::Acquire};
}

TEST(ControllerReleaseRequest, BodyHasNoProofAndVerifies) {
  testing::ScriptedRandom random;
  auto release = sign_controller_release(signer(), 1000, lease(), random);
  ASSERT_TRUE(release.ok());
  const std::string body(release->body.view());
  // Compared as literal text to pin the member order, with the signature last. The rig id and both
  // sevens are written out, so they must be kept in step with kRigId, the signer's epoch and the
  // default of lease().
  const std::string expected_prefix =
      std::string(R"({"schema_version":2,"session_id":")") + testing::kTestSessionId +
      R"(","activation_epoch":7,"operation":"release","request_id":")" + release->request_id +
      R"(","issued_at":1000,"payload":{"provider":"miningrigrentals","rig_id":"123456",)"
      R"("expected_generation":7},"signature":")";
  EXPECT_EQ(body.substr(0, expected_prefix.size()), expected_prefix);
  EXPECT_EQ(body.find("proof_id"), std::string::npos);
  auto parsed = parse_strict_json(body);
  ASSERT_TRUE(parsed);
  const std::string signature_text = parsed->at("signature").get<std::string>();
  // A signature of 64 bytes is 512 bits, which at 6 bits a character needs 86 characters when no
  // padding is written.
  EXPECT_EQ(signature_text.size(), 86U);
  EXPECT_EQ(signature_text.find('='), std::string::npos);
  auto signature = decode_signature_text(signature_text);
  ASSERT_TRUE(signature);
  const auto& key = testing::installation_key().public_key();
  // The signature covers canonical bytes rebuilt from the parsed tree, not the text that is sent,
  // so the same signature has to fail against the raw body.
  EXPECT_TRUE(verify_ed25519_strict(key, canonical_signing_bytes(*parsed).value(), *signature));
  EXPECT_FALSE(verify_ed25519_strict(key, body, *signature));

  // Signer, time and lease are unchanged, so the request id drawn from random is what sets the
  // second body apart.
  auto again = sign_controller_release(signer(), 1000, lease(), random);
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->request_id, release->request_id);
  EXPECT_NE(std::string(again->body.view()), body);
}

TEST(ControllerReleaseRequest, ForeignOrOutOfRangeLeasesRefusedBeforeAnyDraw) {
  testing::ScriptedRandom random;
  // 2^63-2 is the highest generation accepted; the next one up, 2^63-1, is the first entry in the
  // refused list.
  EXPECT_TRUE(sign_controller_release(signer(), 1000, lease(9'223'372'036'854'775'806ULL), random)
                  .ok());
  // Four good leases, each then broken in one field: a generation past the limit, or a session,
  // epoch or installation that is not the signer's.
  std::vector<VerifiedLease> bad(4, lease());
  bad[0].generation = 9'223'372'036'854'775'807ULL;
  bad[1].session_id = "fedcba9876543210fedcba9876543210";
  bad[2].activation_epoch = 8;
  bad[3].installation_id = std::string(64, 'b');
  for (auto& refused : bad) {
    // A new source for each lease, so that calls() counts draws made for this refusal alone.
    testing::ScriptedRandom untouched;
    auto result = sign_controller_release(signer(), 1000, refused, untouched);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), ControllerFailure::Invalid);
    EXPECT_EQ(untouched.calls(), 0U);
  }
  testing::FailingRandom failing;
  // The lease is valid here, so signing gets as far as the draw and reports NoEntropy instead of
  // Invalid.
  EXPECT_EQ(sign_controller_release(signer(), 1000, lease(), failing).error(),
            ControllerFailure::NoEntropy);
}

TEST(ControllerReleaseRequest, BodyLimitAtAndOverFourKilobytes) {
  testing::ScriptedRandom probe;
  const std::size_t base = sign_controller_release(signer(), 1000, lease(), probe)->body.size();
  // Swaps the length of kRigId for whatever fills the body. If base were 400 with a 6-digit rig
  // id, 4096 - 400 + 6 gives 3702 digits, and 394 + 3702 is 4096 again. This works because a digit
  // takes one byte in the body.
  const std::size_t at_limit = kMaxLeaseBodyBytes - base + std::string(kRigId).size();
  VerifiedLease fits = lease();
  fits.rig_id = std::string(at_limit, '9');
  testing::ScriptedRandom random;
  auto accepted = sign_controller_release(signer(), 1000, fits, random);
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(accepted->body.size(), kMaxLeaseBodyBytes);
  // One more digit makes the body one byte too long. The refusal comes with no draw, so the size
  // is settled before a request id is generated.
  fits.rig_id.push_back('9');
  testing::ScriptedRandom untouched;
  EXPECT_EQ(sign_controller_release(signer(), 1000, fits, untouched).error(),
            ControllerFailure::Invalid);
  EXPECT_EQ(untouched.calls(), 0U);
}

// Holds one release signed at 990 and checks replies to it at 1000. Tests alter a copy of the
// reply, so the stored release stays the fixed side of each comparison.
class ControllerReleaseReply : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kNow = 1000;
  void SetUp() override {
    auto signed_release = sign_controller_release(signer(), 990, lease(), random_);
    // A fatal failure here keeps GoogleTest from running the test body, so release_ is not used
    // unfilled.
    ASSERT_TRUE(signed_release.ok());
    release_ = std::move(signed_release).value();
  }
  // An unsigned reply that fits release_: the envelope repeats its ids, the generation moves from
  // 7 to 8, and authority_until equals the lease's 1100. Callers change it first and sign
  // afterwards.
  Json reply_tree() const {
    Json t = reply_envelope("brackenway_controller_release", "controller_release_only",
                            release_.lease.installation_id, release_.lease.session_id,
                            release_.lease.activation_epoch, release_.request_id);
    t["operation"] = "release";
    t["provider"] = "miningrigrentals";
    t["rig_id"] = kRigId;
    t["account_id"] = kAccountId;
    t["grant_id"] = kGrantId;
    t["expected_generation"] = 7;
    t["generation"] = 8;
    t["state"] = "unassigned";
    t["authority_until"] = 1100;
    t["drain_pending"] = true;
    return t;
  }
  Json signed_reply() const { return service_signed(reply_tree()); }
  ControllerResult<ReleaseOutcome> verify(const std::string& body) const {
    return verify_release_reply(body, release_, trusted_keys(), kIssuer, kNow);
  }
  // Serialises first, so trees take the same path as text. A std::string argument still picks the
  // other overload, since it matches that one exactly.
  ControllerResult<ReleaseOutcome> verify(const Json& tree) const { return verify(tree.dump()); }

  testing::ScriptedRandom random_;
  PreparedRelease release_;
};

TEST_F(ControllerReleaseReply, AcceptedInObjectAndArrayForms) {
  const Json reply = signed_reply();
  auto outcome = verify(reply);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->rig_id, kRigId);
  EXPECT_EQ(outcome->generation, 8U);
  EXPECT_EQ(outcome->authority_until, 1100U);
  EXPECT_TRUE(outcome->drain_pending);
  EXPECT_TRUE(verify(as_array(reply, kReleaseOrder)).ok());

  std::string body = reply.dump();
  // Trailing line feeds are legal JSON whitespace but count towards the size, so the padded reply
  // sits exactly on the limit and one more is Malformed.
  body.append(kMaxLeaseReplyBytes - body.size(), '\n');
  EXPECT_TRUE(verify(body).ok());
  EXPECT_EQ(verify(body + "\n").error(), ControllerFailure::Malformed);
}

TEST_F(ControllerReleaseReply, MalformedAndBadlySigned) {
  const Json reply = signed_reply();
  // These trees keep the old signature, yet the result is Malformed and not BadSignature, so the
  // shape is checked first.
  Json with_proof = reply;
  with_proof["proof_id"] = kProofId;
  Json without_drain = reply;
  without_drain.erase("drain_pending");
  Json object_operation = reply;
  // The object spelling of an operation is refused in a reply, although a saved request body may
  // use it.
  object_operation["operation"] = Json{{"release", nullptr}};
  Json drain_text = reply;
  drain_text["drain_pending"] = "true";
  Json short_array = as_array(reply, kReleaseOrder);
  short_array.erase(short_array.size() - 1);
  for (const Json& t : {with_proof, without_drain, object_operation, drain_text, short_array}) {
    EXPECT_EQ(verify(t).error(), ControllerFailure::Malformed) << t.dump();
  }
  const std::string sig = reply["signature"].get<std::string>();
  Json padded = reply;
  // Faults in the signature text count as BadSignature, not Malformed: padding is refused, and so
  // is a length other than 64 bytes.
  padded["signature"] = sig + "==";
  Json short_signature = reply;  // 84 characters decode to 63 bytes
  short_signature["signature"] = sig.substr(0, 84);
  Json foreign_key = reply;
  foreign_key["signing_key_id"] = "other-key";
  // Signed again after the change, so the refusal rests on the key id, which is not among the
  // trusted keys.
  service_sign(foreign_key);
  for (const Json& t : {padded, short_signature, foreign_key}) {
    EXPECT_EQ(verify(t).error(), ControllerFailure::BadSignature) << t.dump();
  }
}

TEST_F(ControllerReleaseReply, MemberAndTimeChecks) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, Json>> changes;
    bool passes;
  };
  // The pair 8 and 9 is consistent in itself but does not start from the lease's 7. Authority may
  // move later (5000) but not earlier (1099). With the clock at 1000, issued_at passes from 985 to
  // 1005 and expires_at from 1001 to 1030.
  const Case cases[] = {
      {"acquire", {{"operation", "acquire"}}, false},
      {"typ", {{"typ", "brackenway_controller"}}, false},
      {"purpose", {{"purpose", "controller_lease_only"}}, false},
      {"issuer", {{"issuer", "https://elsewhere.example"}}, false},
      {"session", {{"session_id", "fedcba9876543210fedcba9876543210"}}, false},
      {"request", {{"request_id", "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"}}, false},
      {"account", {{"account_id", "acct-43"}}, false},
      {"expected", {{"expected_generation", 8}, {"generation", 9}}, false},
      {"generation", {{"generation", 7}}, false},
      {"state", {{"state", "active"}}, false},
      {"R1 earlier authority", {{"authority_until", 1099}}, false},
      {"R2 ended at issue", {{"drain_pending", false}, {"authority_until", 1000}}, false},
      {"drain after authority", {{"authority_until", 5000}}, true},
      {"T1 985", {{"issued_at", 985}}, true},
      {"T1 984", {{"issued_at", 984}}, false},
      {"T2 1005", {{"issued_at", 1005}}, true},
      {"T2 1006", {{"issued_at", 1006}}, false},
      {"T3 1001", {{"expires_at", 1001}}, true},
      {"T3 1000", {{"expires_at", 1000}}, false},
      {"T5 1030", {{"expires_at", 1030}}, true},
      {"T5 1031", {{"expires_at", 1031}}, false},
  };
  for (const auto& c : cases) {
    Json t = reply_tree();
    for (const auto& [name, value] : c.changes) t[name] = value;
    // Signing after the changes gives each case a good signature, so a failure has to come from
    // the member checks.
    service_sign(t);
    auto result = verify(t);
    EXPECT_EQ(result.ok(), c.passes) << c.what;
    // Reads the error only when there is one; a wrong success has already been reported by the
    // line above.
    if (!c.passes && !result.ok()) {
      EXPECT_EQ(result.error(), ControllerFailure::Mismatch) << c.what;
    }
  }
}

TEST(ControllerReleaseReplyDrain, NotDrainingOnlyOnceAuthorityEnded) {
  // A lease whose authority ended at 1000: not draining is fine with the
  // authority ending at the reply's issue time, not one second later.
  VerifiedLease ended = lease();
  // Authority ends before the release is signed at 995, and signing still succeeds. Both
  // authorities tried below are later than 990, so neither is refused for being earlier than the
  // lease's.
  ended.authority_until = 990;
  testing::ScriptedRandom random;
  auto release = sign_controller_release(signer(), 995, ended, random);
  ASSERT_TRUE(release.ok());
  for (std::uint64_t authority : {1000U, 1001U}) {
    // Written out in full because the fixture's reply belongs to a lease that runs to 1100.
    Json t = Json::object({{"typ", "brackenway_controller_release"},
                           {"schema_version", 2},
                           {"issuer", kIssuer},
                           {"audience", "velmorant-brackenway-desktop"},
                           {"product_id", "cobalt_windmills"},
                           {"purpose", "controller_release_only"},
                           {"installation_id", ended.installation_id},
                           {"session_id", ended.session_id},
                           {"activation_epoch", ended.activation_epoch},
                           {"request_id", release->request_id},
                           {"operation", "release"},
                           {"provider", "miningrigrentals"},
                           {"rig_id", kRigId},
                           {"account_id", kAccountId},
                           {"grant_id", kGrantId},
                           {"expected_generation", 7},
                           {"generation", 8},
                           {"state", "unassigned"},
                           {"authority_until", authority},
                           {"drain_pending", false},
                           {"issued_at", 1000},
                           {"expires_at", 1010},
                           {"signing_key_id", testing::kServiceKeyId}});
    service_sign(t);
    auto result = verify_release_reply(t.dump(), *release, trusted_keys(), kIssuer, 1000);
    // With issued_at at 1000, an authority of 1000 has ended and need not drain, while 1001 still
    // has a second to run.
    EXPECT_EQ(result.ok(), authority == 1000U) << authority;
  }
}

}  // namespace
}  // namespace bw::controller_test
