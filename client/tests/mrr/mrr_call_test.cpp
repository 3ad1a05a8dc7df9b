/*
 * Runs the signed MRR reads against a fake server and checks them layer by layer. The lowest layer
 * is one call: its request line, headers and signature, and how a status or body becomes an error
 * kind. Above it the envelope is opened, the account probe reads whoami and yields a candidate
 * bound to the credential by a digest, and the owner data fetch uses that candidate to make and
 * cross-check a series of reads. The fake remembers the last nonce it saw, so calls within one
 * test need rising nonces.
 */
#include "client/mrr/mrr_call.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/mrr/account_probe.h"
#include "client/mrr/owner_data.h"
#include "client/tests/http/marketplace_error_support.h"
#include "client/tests/mrr/mrr_test_support.h"
#include "core/util/hex.h"
#include "platform/signing/mrr_request_signing.h"

namespace bw {
namespace {

using K = MarketplaceErrorKind;
using testing::FakeMrr;
using testing::FakeMrrFault;
using testing::HeaderList;

class MrrCall : public mrr_test::MrrFixture {};

TEST_F(MrrCall, EachReadSendsItsRequestLineAndSignedHeadersInOrder) {
  fake_->put_rig(FakeMrr::sample_rig("42", "rigowner"));
  // The rental is made from the stored rig, so the rig has to be put first.
  fake_->put_rental(FakeMrr::sample_rental("555", *fake_->rig("42")));
  struct Case {
    MrrEndpoint endpoint;
    std::string target;
    std::string signed_path;
  };
  // The signature covers the path without the /api/v2 prefix and without the query: a target of
  // /api/v2/rig/mine?hashrate=true is signed as /rig/mine. Ids are part of the path, so they stay
  // in what is signed.
  const std::vector<Case> cases = {
      {MrrEndpoint::of(MrrEndpointKind::Whoami), "/api/v2/whoami", "/whoami"},
      {MrrEndpoint::of(MrrEndpointKind::InfoCurrencies), "/api/v2/info/currencies", "/info/currencies"},
      {MrrEndpoint::of(MrrEndpointKind::AccountCurrencies), "/api/v2/account/currencies",
       "/account/currencies"},
      {MrrEndpoint::of(MrrEndpointKind::OwnRigs), "/api/v2/rig/mine?hashrate=true", "/rig/mine"},
      {MrrEndpoint::rigs({"9", "10", "100"}), "/api/v2/rig/9;10;100", "/rig/9;10;100"},
      {MrrEndpoint::of(MrrEndpointKind::OwnerRentals),
       "/api/v2/rental?type=owner&history=false&start=0&limit=1000", "/rental"},
      {MrrEndpoint::rental("555"), "/api/v2/rental/555?type=owner", "/rental/555"},
  };
  const std::string base = fake_->api_base();  // https://mrr.test:<port>/api/v2
  const std::string host = base.substr(8, base.find("/api/v2") - 8);
  std::int64_t nonce = 100;
  for (const Case& c : cases) {
    ++nonce;
    const auto reply = call(nonce, c.endpoint);
    ASSERT_TRUE(reply.ok()) << c.target << " " << marketplace_error_text(reply.error());
    const testing::RecordedRequest r = fake_->requests().back();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, c.target);
    // Signs with the same function the client uses, so this proves which path and nonce were
    // signed, not the signature algorithm itself.
    const Header expected = sign_mrr_request(credential_, static_cast<std::uint64_t>(nonce),
                                             c.signed_path);
    const HeaderList headers = {
        {"Host", host},
        {"User-Agent", "Velmorant-Brackenway/0.2.0-dev.1"},
        {"Accept", "application/json"},
        {"Accept-Encoding", "identity"},
        {"Cache-Control", "no-store"},
        {"x-api-key", fake_->account().api_key},
        {"x-api-nonce", std::to_string(nonce)},
        {"x-api-sign", std::string(expected.signature.view())},
    };
    // Compares the full list, so an extra header, a missing one or a changed order fails too.
    EXPECT_EQ(r.headers, headers) << c.target;
    EXPECT_EQ(reply->api_nonce, std::to_string(nonce));
    EXPECT_EQ(reply->api_sign.view(), expected.signature.view());
  }
}

TEST_F(MrrCall, StatusTable) {
  struct Case {
    FakeMrrFault fault;
    std::string retry_after;
    MarketplaceError expected;
  };
  // A number after the kind is the wait in seconds. It is taken from Retry-After and capped, so
  // 7200 becomes 3600, while a missing or unusable value gives 0. The kinds that are not about
  // waiting carry no number.
  const std::vector<Case> cases = {
      {FakeMrrFault::Status401, "", {K::CredentialsRejected}},
      {FakeMrrFault::Status403, "", {K::CredentialsRejected}},
      {FakeMrrFault::Status404, "", {K::InvalidRequest}},
      {FakeMrrFault::Redirect302, "", {K::InvalidRequest}},
      {FakeMrrFault::Status408, "30", {K::Unavailable, 30}},
      {FakeMrrFault::Status500, "", {K::Unavailable, 0}},
      {FakeMrrFault::Status503, "7200", {K::Unavailable, 3600}},
      {FakeMrrFault::Status429, "120", {K::RateLimited, 120}},
      {FakeMrrFault::Status429, "1234567890", {K::RateLimited, 0}},  // ten digits: a date
      {FakeMrrFault::CutBody, "", {K::Unavailable, 0}},
      {FakeMrrFault::WrongContentType, "", {K::InvalidRequest}},
      {FakeMrrFault::WrongEncoding, "", {K::InvalidRequest}},
      {FakeMrrFault::Oversized, "", {K::InvalidRequest}},
      {FakeMrrFault::Stall, "", {K::Unavailable, 0}},
  };
  std::int64_t nonce = 1;
  for (const Case& c : cases) {
    fake_->fail_next(c.fault, c.retry_after);
    // Counted before the call, so that exactly one new request can be asked for, whatever the
    // earlier cases sent.
    const std::size_t before = fake_->requests().size();
    const auto reply = call(nonce++, MrrEndpoint::of(MrrEndpointKind::OwnRigs));
    ASSERT_FALSE(reply.ok()) << int(c.fault);
    EXPECT_EQ(reply.error(), c.expected) << int(c.fault) << " " << marketplace_error_text(reply.error());
    // Nothing is retried here, redirects are not followed.
    EXPECT_EQ(fake_->requests().size(), before + 1) << int(c.fault);
  }
}

TEST_F(MrrCall, ReplyRulesOnA200) {
  struct Case {
    std::string body;
    K expected;
  };
  // Builds 64 nested arrays around a single 1 as the value of data, so the depth can be changed by
  // one level further down.
  std::string deep = "{\"success\":true,\"data\":";
  for (int i = 0; i < 64; ++i) deep += "[";
  deep += "1";
  for (int i = 0; i < 64; ++i) deep += "]";
  deep += "}";
  // Member names are screened without regard to case or underscores, and at any depth these cases
  // try: the harmless value 1 does not help. The account's own secret is also found inside a
  // longer string, under a plain name.
  const std::vector<Case> cases = {
      {"not json", K::InvalidResponse},
      {"{\"success\":true} x", K::InvalidResponse},
      {"{\"success\":true,\"data\":{\"a\":{\"clientSecret\":1}}}", K::SecretInResponse},
      {"{\"success\":true,\"data\":[{\"Password\":1}]}", K::SecretInResponse},
      {"{\"success\":true,\"data\":{\"PRIVATE_KEY\":1}}", K::SecretInResponse},
      {"{\"success\":true,\"data\":{\"x\":\"a" + fake_->account().api_secret + "b\"}}",
       K::SecretInResponse},
      {deep, K::InvalidResponse},  // 65 levels below the root
      // A repeated member decides nothing: neither value is taken.
      {"{\"success\":false,\"success\":true,\"data\":{}}", K::InvalidResponse},
      {"{\"success\":true,\"data\":{\"authed\":false,\"authed\":true}}", K::InvalidResponse},
  };
  std::int64_t nonce = 1;
  for (const Case& c : cases) {
    fake_->reply_next_with(c.body);
    const auto reply = call(nonce++, MrrEndpoint::of(MrrEndpointKind::Whoami));
    ASSERT_FALSE(reply.ok()) << c.body;
    EXPECT_EQ(reply.error().kind, c.expected) << c.body;
  }
  // One level less, and a private_key_id, pass.
  deep.replace(deep.find("[1]"), 3, "1");
  // The innermost [1] has become 1, which leaves 63 arrays around it: 64 levels below the root,
  // the deepest that passes.
  fake_->reply_next_with(deep);
  EXPECT_TRUE(call(nonce++, MrrEndpoint::of(MrrEndpointKind::Whoami)).ok());
  fake_->reply_next_with("{\"success\":true,\"data\":{\"private_key_id\":1}}");
  EXPECT_TRUE(call(nonce++, MrrEndpoint::of(MrrEndpointKind::Whoami)).ok());
}

TEST_F(MrrCall, NothingIsSentForABadNonceBadIdsOrARaisedCancelFlag) {
  // Each refusal up to the cancel check has its own cause and happens before a request is made;
  // the two checks at the end of the test prove that nothing reached the server.
  EXPECT_EQ(call(0, MrrEndpoint::of(MrrEndpointKind::Whoami)).error().kind, K::InvalidRequest);
  EXPECT_EQ(call(-3, MrrEndpoint::of(MrrEndpointKind::Whoami)).error().kind, K::InvalidRequest);
  EXPECT_EQ(call(1, MrrEndpoint::rigs({})).error().kind, K::InvalidResponse);
  EXPECT_EQ(call(1, MrrEndpoint::rigs(std::vector<std::string>(1001, "1"))).error().kind,
            K::InvalidResponse);
  // A leading zero, a sign, an empty text and 2^64, which is one more than a 64-bit unsigned
  // number can hold.
  for (const char* id : {"00", "+5", "", "18446744073709551616"}) {
    EXPECT_EQ(call(1, MrrEndpoint::rigs({id})).error().kind, K::InvalidResponse) << id;
  }
  // Zero is refused as a rental id but accepted as a rig id, as the next test shows.
  EXPECT_EQ(call(1, MrrEndpoint::rental("0")).error().kind, K::InvalidResponse);
  // Raised last, because it stays up and a call made after it reports Cancelled and not its own
  // reason.
  raise_cancel_flag(cancel_);
  EXPECT_EQ(call(1, MrrEndpoint::of(MrrEndpointKind::Whoami)).error().kind, K::Cancelled);
  EXPECT_TRUE(fake_->requests().empty());
  EXPECT_EQ(fake_->last_nonce(), 0);
}

TEST_F(MrrCall, TheIdZeroAndAThousandIdsAreSent) {
  EXPECT_TRUE(call(1, MrrEndpoint::rigs({"0"})).ok());
  // A thousand is the most that is sent, one below the refused count above. The ids are all the
  // same, so repeats are not refused here.
  EXPECT_TRUE(call(2, MrrEndpoint::rigs(std::vector<std::string>(1000, "7"))).ok());
  EXPECT_EQ(fake_->requests().size(), 2U);
}

TEST_F(MrrCall, AStopRaisedWhileInFlightDropsTheReply) {
  // The callback runs while the server handles the request, so the flag goes up after sending and
  // before the reply is used.
  fake_->on_request([this](const testing::RecordedRequest&) { raise_cancel_flag(cancel_); });
  const auto reply = call(5, MrrEndpoint::of(MrrEndpointKind::Whoami));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().kind, K::Cancelled);
  EXPECT_EQ(fake_->requests().size(), 1U);  // it went out and was answered
  // The nonce is used up even though the caller sees Cancelled, so the next call needs a higher
  // one.
  EXPECT_EQ(fake_->last_nonce(), 5);
}

TEST_F(MrrCall, TheFakeRefusesANonceNotAboveTheLast) {
  ASSERT_TRUE(call(10, MrrEndpoint::of(MrrEndpointKind::Whoami)).ok());
  // An equal nonce is refused just like a lower one: after 10, both 10 and 9 fail.
  for (std::int64_t nonce : {10, 9}) {
    const auto reply = call(nonce, MrrEndpoint::of(MrrEndpointKind::Whoami));
    // The call itself succeeds: the refusal sits inside a well-formed reply and shows only when
    // the envelope is opened.
    ASSERT_TRUE(reply.ok());
    const auto data = unwrap_mrr_envelope(reply->value);
    ASSERT_FALSE(data.ok());
    EXPECT_EQ(data.error(), (MarketplaceError{K::Refused, 0, "Invalid nonce"}));
  }
}

TEST(MrrEnvelope, ShapesAndWhoseRefusalAFalseSuccessIs) {
  const Json ok = Json::parse(R"({"success":true,"data":[1]})");
  ASSERT_TRUE(unwrap_mrr_envelope(ok).ok());
  EXPECT_EQ(**unwrap_mrr_envelope(ok), Json::parse("[1]"));
  // success must be a real boolean, not the text "true", and data must be present even when
  // success is true.
  for (const char* text : {R"([])", R"({"success":"true","data":1})", R"({"success":true})",
                           R"({"data":1})"}) {
    EXPECT_EQ(unwrap_mrr_envelope(Json::parse(text)).error().kind, K::InvalidResponse) << text;
  }
  // The same reply is read twice below. The caller's second argument decides whether the refusal
  // counts against the credentials or is an ordinary one.
  const Json refused = Json::parse(R"({"success":false,"data":{"message":"Invalid rig id"}})");
  // The credentials' refusal keeps MRR's message too: a nonce refusal is told
  // apart by it.
  EXPECT_EQ(unwrap_mrr_envelope(refused, EnvelopeRefusal::Credentials).error(),
            (MarketplaceError{K::CredentialsRejected, 0, "Invalid rig id"}));
  EXPECT_EQ(unwrap_mrr_envelope(refused).error(),
            (MarketplaceError{K::Refused, 0, "Invalid rig id"}));
  // A message that looks like it carries a credential is not passed on.
  const Json leaky = Json::parse(R"({"success":false,"data":"bad api key abc"})");
  EXPECT_EQ(unwrap_mrr_envelope(leaky).error(), MarketplaceError{K::Refused});
}

// ---- The account probe ----

class MrrProbe : public mrr_test::MrrFixture {};

TEST_F(MrrProbe, AWorkingPairGivesTheUserIdAndItsCandidateDigest) {
  const auto candidate = probe_mrr_account(*link_, credential_, 7, cancel_);
  ASSERT_TRUE(candidate.ok()) << marketplace_error_text(candidate.error());
  EXPECT_EQ(candidate->userid, "4242");
  EXPECT_EQ(candidate->digest.size(), 32U);
  // The candidate can be checked later against a credential without asking the server again.
  EXPECT_TRUE(verify_credential_candidate_digest(*candidate, credential_));
  EXPECT_EQ(fake_->requests().size(), 1U);
}

TEST_F(MrrProbe, AUserIdGivenAsANumberReadsAsItsDecimalText) {
  testing::FakeMrrAccount account;
  account.userid = "77";
  account.userid_as_number = true;
  // The new fake has its own address, so the agent and the link are made again for it. The agent
  // comes before the link, because the link is built from it.
  fake_ = std::make_unique<FakeMrr>(*pki_, account);
  link_->api_base = fake_->api_base();
  agent_ = std::make_unique<HttpAgent>(build_http_agent_with_config(agent_config()));
  link_ = std::make_unique<MrrLink>(MrrLink{*agent_, clock_, fake_->api_base()});
  const auto candidate = probe_mrr_account(*link_, credential_, 1, cancel_);
  ASSERT_TRUE(candidate.ok());
  EXPECT_EQ(candidate->userid, "77");
}

// A key once used by a program with larger nonces is refused for ever; the
// refusal keeps MRR's message, which names the nonce.
TEST_F(MrrProbe, ANonceRefusalKeepsMrrsMessageAndIsToldApart) {
  testing::FakeMrrModes modes;
  // The probe's nonce 7 lies far below this floor, so the fake refuses it however often it is
  // raised by small steps.
  modes.nonce_floor = 638'000'000'000'000'000;  // .NET ticks
  fake_->set_modes(modes);
  const auto refused = probe_mrr_account(*link_, credential_, 7, cancel_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            (MarketplaceError{K::CredentialsRejected, 0, std::string(testing::kFakeMrrNonceRefusal)}));
  // Both the kind and the message must fit: a rejected credential with another message is not a
  // nonce refusal, nor is a Mismatch whose message says nonce.
  EXPECT_TRUE(is_nonce_refusal(refused.error()));
  EXPECT_FALSE(is_nonce_refusal(MarketplaceError{K::CredentialsRejected, 0, "Invalid API key"}));
  EXPECT_FALSE(is_nonce_refusal(MarketplaceError{K::Mismatch, 0, "nonce"}));
}

// whoami echoes the key and the signature, so a refusal's message is screened
// for both as well as for the secret: such a message is withheld, the
// refusal stands.
TEST_F(MrrProbe, ARefusalMessageHoldingTheKeyOrTheSignatureIsWithheld) {
  const std::string key = fake_->account().api_key;
  // The signature of the probe about to be sent with nonce 9.
  const Header sign = sign_mrr_request(credential_, 9, "/whoami");
  // Each pair holds the message sent and the message expected to be kept. The third, without key
  // or signature, shows that ordinary text still gets through.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Invalid nonce for " + key, ""},
      {"Signature " + std::string(sign.signature.view()) + " does not match", ""},
      {"Invalid nonce", "Invalid nonce"},
  };
  // Runs parallel to the cases. The second case must go out with nonce 9, since its message holds
  // the signature made for 9; with another nonce the text would not match the request's own
  // signature.
  const std::vector<std::int64_t> nonces = {8, 9, 10};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [message, kept] = cases[i];
    // The prepared reply is tied to the /whoami path, so it answers the probe's request in place
    // of the fake's usual reply.
    fake_->reply_next_with(Json{{"success", false}, {"data", {{"message", message}}}}.dump(), "/whoami");
    const auto refused = probe_mrr_account(*link_, credential_, nonces[i], cancel_);
    ASSERT_FALSE(refused.ok()) << message;
    EXPECT_EQ(refused.error(), (MarketplaceError{K::CredentialsRejected, 0, kept})) << message;
  }
}

TEST(MrrProbeChecks, AKeyWithMoreThanRigPermissionIsMarked) {
  CredentialDocument credential{SecretText("key"), SecretText("secret")};
  struct Case {
    const char* permissions;
    bool broader;
  };
  // Only a "yes" on rent or withdraw marks the key here; "no", a missing entry and the unlisted
  // name external do not. A broader key is still accepted, just marked.
  const std::vector<Case> cases = {
      {R"({"rigs":"yes"})", false},
      {R"({"rigs":"yes","rent":"no","withdraw":"no"})", false},
      {R"({"rigs":"yes","rent":"yes"})", true},
      {R"({"rigs":"yes","withdraw":"yes"})", true},
      {R"({"rigs":"yes","external":true})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.permissions);
    // The echoed key, signature and nonce equal the arguments passed below, so the reply passes
    // those checks and the permissions alone vary.
    const Json data = {{"authed", true}, {"permissions", Json::parse(c.permissions)}, {"api_key", "key"},
                       {"api_sign", "sig"}, {"api_nonce", "9"}, {"userid", "12"}};
    const auto result = read_whoami_reply({{"success", true}, {"data", data}}, "key", "sig", "9", credential);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->broader_than_rigs, c.broader);
  }
}

TEST(MrrProbeChecks, RunInOrderAndTheFirstFailureDecides) {
  CredentialDocument credential{SecretText("key"), SecretText("secret")};
  const Json good = Json::parse(R"({"authed":true,"permissions":{"rigs":"yes"},
      "api_key":"key","api_sign":"sig","api_nonce":"9","userid":"12"})");
  struct Case {
    std::string patch;  // merged into `good`'s data
    std::optional<K> expected;
  };
  // Cases with two faults show the order: authed false wins over missing permissions, and a
  // missing rig permission wins over a wrong key. A userid that is text but not a plain decimal,
  // such as "007", is a Mismatch; a wrong type, a missing one or 33 digits is an InvalidResponse.
  // The nonce must come back as text, so the number 9 does not match.
  const std::vector<Case> cases = {
      {R"({})", std::nullopt},
      {R"({"userid":"0"})", std::nullopt},
      {R"({"userid":12})", std::nullopt},
      {R"({"authed":null})", K::CredentialsRejected},
      {R"({"authed":false,"permissions":null})", K::CredentialsRejected},
      {R"({"permissions":null})", K::InvalidResponse},
      {R"({"permissions":{"rigs":"no"},"api_key":"other"})", K::PermissionRequired},
      {R"({"permissions":{"rigs":true}})", K::PermissionRequired},
      {R"({"api_key":"other","userid":"x"})", K::Mismatch},
      {R"({"api_sign":"other"})", K::Mismatch},
      {R"({"api_nonce":9})", K::Mismatch},
      {R"({"userid":"007"})", K::Mismatch},
      {R"({"userid":"12a"})", K::Mismatch},
      {R"({"userid":")" + std::string(33, '1') + R"("})", K::InvalidResponse},
      {R"({"userid":-1})", K::InvalidResponse},
      {R"({"userid":1.5})", K::InvalidResponse},
      {R"({"userid":null})", K::InvalidResponse},
  };
  for (const Case& c : cases) {
    Json data = good;
    // In a merge patch null removes a member, so {"authed":null} tests a reply without authed.
    // Nested objects are merged too, and members not named keep their good values.
    data.merge_patch(Json::parse(c.patch));
    for (auto it = data.begin(); it != data.end();) {
      it = it->is_null() ? data.erase(it) : std::next(it);
    }
    const Json reply = {{"success", true}, {"data", data}};
    const auto result = read_whoami_reply(reply, "key", "sig", "9", credential);
    if (!c.expected) {
      EXPECT_TRUE(result.ok()) << c.patch;
      continue;
    }
    ASSERT_FALSE(result.ok()) << c.patch;
    EXPECT_EQ(result.error().kind, *c.expected) << c.patch;
  }
  // With everything missing, the absent authed decides, before the absent permissions could.
  const Json empty = {{"success", true}, {"data", Json::object()}};
  EXPECT_EQ(read_whoami_reply(empty, "key", "sig", "9", credential).error().kind,
            K::CredentialsRejected);
  // For whoami a false success counts as a refusal of the credentials, not as an ordinary Refused.
  const Json refused = {{"success", false}, {"data", "Invalid nonce"}};
  EXPECT_EQ(read_whoami_reply(refused, "key", "sig", "9", credential).error().kind,
            K::CredentialsRejected);
}

TEST(MrrCandidate, DigestDependsOnKeyAndSecretOnly) {
  const CredentialDocument a{SecretText("key-1"), SecretText("secret-1")};
  const CredentialDocument b{SecretText("key-2"), SecretText("secret-1")};
  const CredentialDocument c{SecretText("key-1"), SecretText("secret-2")};
  const SecretBytes message = build_candidate_message("key-1");
  // A 44-byte label, one zero byte and the 5 bytes of "key-1". The label fills indexes 0 to 43, so
  // the zero stands at 44.
  ASSERT_EQ(message.size(), 44U + 1U + 5U);
  EXPECT_EQ(message[44], 0);
  // Known answers, computed apart from this code with
  //   printf 'Velmorant Brackenway validated MRR candidate\0key-1' |
  //     openssl dgst -sha256 -hmac secret-1   (and -hmac secret-2 for c)
  const auto hex_of = [](const SecretBytes& bytes) {
    return to_lower_hex(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
  };
  EXPECT_EQ(hex_of(compute_credential_candidate_digest(a)),
            "fa966cea48d178c9bb65b9b34b6ec641f7f60324db23a3a8e06eabd58208ccd8");
  EXPECT_EQ(hex_of(compute_credential_candidate_digest(c)),
            "e7813483d56ccd45b3a8230ca807d86bdace4d0dc8da1d515dc191fc644110aa");
  // b differs from a only in the key and c only in the secret, so each part is shown to change the
  // digest by itself.
  EXPECT_NE(compute_credential_candidate_digest(a), compute_credential_candidate_digest(b));
  EXPECT_NE(compute_credential_candidate_digest(a), compute_credential_candidate_digest(c));
  const ValidatedCandidate one{"1", compute_credential_candidate_digest(a)};
  const ValidatedCandidate other_user{"2", compute_credential_candidate_digest(a)};
  EXPECT_TRUE(verify_credential_candidate_digest(one, a));
  // The user id is not covered by the digest: the same digest verifies under users 1 and 2. A
  // match proves which credential was probed, not whose account it is.
  EXPECT_TRUE(verify_credential_candidate_digest(other_user, a));
  EXPECT_FALSE(verify_credential_candidate_digest(one, c));
}

// ---- The owner data fetch ----

class MrrOwnerFetch : public mrr_test::MrrFixture {
 protected:
  // The digest is made from the fixture's own credential, so the fetch accepts the candidate
  // without a probe being run first.
  ValidatedCandidate candidate() {
    return ValidatedCandidate{"4242", compute_credential_candidate_digest(credential_)};
  }
  // One nonce for each of the five reads, in order. The defaults suit a single fetch; a second one
  // on the same fake needs higher numbers.
  MrrResult<OwnerData> fetch(OwnerDataNonces nonces = {1, 2, 3, 4, 5}) {
    return fetch_owner_data(*link_, credential_, candidate(), nonces, cancel_);
  }
};

TEST_F(MrrOwnerFetch, ReadsTheWholePictureWithRigsInNumericOrder) {
  // Put in as 10, 9, 100. Numeric order gives 9, 10, 100, where sorting as text would give 10,
  // 100, 9.
  for (const char* id : {"10", "9", "100"}) fake_->put_rig(FakeMrr::sample_rig(id, "rigowner"));
  fake_->put_rental(FakeMrr::sample_rental("555", *fake_->rig("10")));
  const auto data = fetch();
  ASSERT_TRUE(data.ok()) << marketplace_error_text(data.error());
  EXPECT_EQ(data->userid, "4242");
  ASSERT_EQ(data->currencies.size(), 2U);
  EXPECT_EQ(data->currencies[0], (CurrencyAvailability{"BTC", true, true}));
  EXPECT_EQ(data->currencies[1], (CurrencyAvailability{"LTC", true, false}));
  ASSERT_EQ(data->rigs.size(), 3U);
  EXPECT_EQ(data->rigs[0].id, "9");
  EXPECT_EQ(data->rigs[1].id, "10");
  EXPECT_EQ(data->rigs[2].id, "100");
  EXPECT_TRUE(data->rigs[0].owner.empty());
  EXPECT_FALSE(data->rigs[0].rental.has_value());
  // The rental is joined to its rig by the rig's id: it was made from rig 10, which sorts to index
  // 1, and rig 9 at index 0 gets none.
  ASSERT_TRUE(data->rigs[1].rental.has_value());
  EXPECT_EQ(data->rigs[1].rental->id, "555");
  const auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 5U);
  // The ids in the fourth read come from the rig list read before it, already in numeric order.
  EXPECT_EQ(requests[3].target, "/api/v2/rig/9;10;100");
  EXPECT_EQ(requests[4].target, "/api/v2/rental?type=owner&history=false&start=0&limit=1000");
}

// Ids written as numbers and the one-rig /rig/<id> answered as an object
// read as the same owner data.
TEST_F(MrrOwnerFetch, ReadsNumericIdsAndASingleRigObject) {
  fake_->put_rig(FakeMrr::sample_rig("10", "rigowner"));
  fake_->put_rental(FakeMrr::sample_rental("555", *fake_->rig("10")));
  testing::FakeMrrModes modes;
  // The ids arrive as JSON numbers, yet the checks below expect the same text, "10" and "555", as
  // in the usual form.
  modes.numeric_ids = true;
  modes.rig_by_id_object = true;
  fake_->set_modes(modes);
  const auto data = fetch();
  ASSERT_TRUE(data.ok()) << marketplace_error_text(data.error());
  ASSERT_EQ(data->rigs.size(), 1U);
  EXPECT_EQ(data->rigs[0].id, "10");
  ASSERT_TRUE(data->rigs[0].rental.has_value());
  EXPECT_EQ(data->rigs[0].rental->id, "555");
  EXPECT_EQ(data->rigs[0].rental->rig_id, "10");
}

TEST_F(MrrOwnerFetch, AnOwnerWithoutRigsTakesFourCallsAndSkipsNonceFour) {
  // Each nonce belongs to a step and not to a running count. Without rigs there are no ids to ask
  // for, so 14 stays unused and the rentals still go out with 15.
  const auto data = fetch({11, 12, 13, 14, 15});
  ASSERT_TRUE(data.ok()) << marketplace_error_text(data.error());
  EXPECT_TRUE(data->rigs.empty());
  const auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 4U);
  std::vector<std::string> nonces;
  for (const auto& r : requests) nonces.push_back(*r.header("x-api-nonce"));
  EXPECT_EQ(nonces, (std::vector<std::string>{"11", "12", "13", "15"}));
}

TEST_F(MrrOwnerFetch, RefusesBeforeSendingForBadNoncesOrAnotherSecret) {
  // The nonces must rise strictly and start above zero: the first set repeats 6, the second begins
  // with 0.
  EXPECT_EQ(fetch({5, 6, 6, 8, 9}).error().kind, K::InvalidRequest);
  EXPECT_EQ(fetch({0, 6, 7, 8, 9}).error().kind, K::InvalidRequest);
  const CredentialDocument other{SecretText(fake_->account().api_key), SecretText("other")};
  // The same key with another secret. The digest is compared with the credential before the first
  // read, so the fetch stops with nothing sent.
  ValidatedCandidate foreign{"4242", compute_credential_candidate_digest(other)};
  EXPECT_EQ(fetch_owner_data(*link_, credential_, std::move(foreign), {1, 2, 3, 4, 5}, cancel_)
                .error()
                .kind,
            K::Mismatch);
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(MrrOwnerFetch, CrossChecksTheReplies) {
  // ETH stands in one currency list and not in the other, which is enough to stop the fetch.
  fake_->set_currencies({{"BTC", true}, {"ETH", true}}, {{"BTC", true}});
  EXPECT_EQ(fetch().error().kind, K::Mismatch);

  fake_->set_currencies({{"BTC", true}, {"LTC", true}}, {{"BTC", true}, {"LTC", true}});
  fake_->put_rig(FakeMrr::sample_rig("1", "rigowner"));
  // The currencies agree again, so the one fault left is a rig that belongs to someone else among
  // the owner's rigs.
  fake_->put_rig(FakeMrr::sample_rig("2", "someoneelse"));
  EXPECT_EQ(fetch({10, 11, 12, 13, 14}).error().kind, K::Mismatch);

  fake_->put_rig(FakeMrr::sample_rig("2", "rigowner"));
  // Rig 2 now has the right owner in the fake, but this copy has another type. It is sent for
  // /rig/1;2 only, so the list and the detailed read disagree about the same rig.
  Json changed = FakeMrr::sample_rig("2", "rigowner");
  changed["type"] = "scrypt";
  fake_->reply_next_with(Json{{"success", true},
                              {"data", {FakeMrr::sample_rig("1", "rigowner"), changed}}}
                             .dump(),
                         "/rig/1;2");
  EXPECT_EQ(fetch({20, 21, 22, 23, 24}).error().kind, K::Mismatch);
  // This time the detailed read leaves out rig 2, although its id was asked for.
  fake_->reply_next_with(
      Json{{"success", true}, {"data", {FakeMrr::sample_rig("1", "rigowner")}}}.dump(), "/rig/1;2");
  EXPECT_EQ(fetch({30, 31, 32, 33, 34}).error().kind, K::Mismatch);
  // Nothing is prepared for this fetch, so the stored data answers and passes: the two failures
  // before it came from the prepared replies.
  EXPECT_TRUE(fetch({40, 41, 42, 43, 44}).ok());
}

TEST_F(MrrOwnerFetch, MoreThanAThousandRigsAreRefused) {
  Json rigs = Json::array();
  // One more than the 1000 ids a single rig read can carry. The fetch refuses the whole list and
  // does not cut it short.
  for (int i = 1; i <= 1001; ++i) rigs.push_back(FakeMrr::sample_rig(std::to_string(i), "rigowner"));
  fake_->reply_next_with(Json{{"success", true}, {"data", rigs}}.dump(), "/rig/mine");
  EXPECT_EQ(fetch().error().kind, K::Refused);
}

TEST_F(MrrOwnerFetch, AStopTakesEffectAtTheNextRequest) {
  int seen = 0;
  fake_->on_request([&](const testing::RecordedRequest&) {
    // Raised during the second read, so that request still counts and the third is not sent. The
    // nonces for the remaining steps stay unused.
    if (++seen == 2) raise_cancel_flag(cancel_);
  });
  EXPECT_EQ(fetch().error().kind, K::Cancelled);
  EXPECT_EQ(fake_->requests().size(), 2U);
}

}  // namespace
}  // namespace bw
