#include "core/context/saved_collect.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "core/context/context_collect.h"
#include "core/json/strict_json.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/signature_text.h"
#include "core/tests/context/context_fixture.h"
#include "core/util/sha.h"
#include "testing/fake_random.h"

namespace bw {
namespace {

using context_test::kChallengeIssuedAt;
using context_test::kIssuer;
using context_test::service_sign;
using context_test::signer;
using context_test::valid_challenge;

constexpr const char* kApiKey = "mrrKeyExample0123456789";

PresignedMrrRequest presigned(const char* nonce, char digit) {
  return PresignedMrrRequest{nonce, SecretText(std::string(40, digit))};
}

DelegatedMrrRequests delegated() {
  DelegatedMrrRequests d;
  d.api_key = SecretText(kApiKey);
  d.whoami = presigned("1700000000001", '1');
  d.rig_mine = presigned("1700000000002", '2');
  d.rental_pages.push_back(presigned("1700000000003", '3'));
  return d;
}

PendingContextCollect collect(std::uint64_t issued_at = kChallengeIssuedAt + 2,
                              const ChallengeReply& challenge = valid_challenge()) {
  testing::ScriptedRandom random;
  return build_context_collect_request(signer(), issued_at, challenge, delegated(), random).value();
}

Saved resigned(Saved s) {
  EXPECT_TRUE(sign_saved_context_collect(s, signer()));
  return s;
}

const Ed25519PublicKey& key() { return signer().public_key(); }

TEST(InstallationHash, IsTheTaggedDigestOfThePublicKey) {
  EXPECT_EQ(installation_hash_of(key()),
            "d113925652ef4638adebd8e4ad27f2802fe12d3a11bf1d896fa094e22d39e248");
}

TEST(ContextCollectRequest, BodyCarriesTheKeyAndTheRecordOnlyItsDigest) {
  static_assert(std::is_same_v<decltype(PendingContextCollect::body), SecretText>);
  static_assert(std::is_same_v<decltype(DelegatedMrrRequests::api_key), SecretText>);
  static_assert(std::is_same_v<decltype(PresignedMrrRequest::signature), SecretText>);

  testing::ScriptedRandom random;
  auto pending = build_context_collect_request(signer(), kChallengeIssuedAt + 2, valid_challenge(),
                                               delegated(), random);
  ASSERT_TRUE(pending);
  const std::string body(pending->body.view());
  const std::string expected_prefix =
      R"({"schema_version":2,"session_id":"0123456789abcdef0123456789abcdef",)"
      R"("activation_epoch":7,"operation":"context_collect",)"
      R"("request_id":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYX","issued_at":1700000002,)"
      R"("payload":{"challenge_id":")" + std::string(64, 'e') +
      R"(","delegated":{"api_key":"mrrKeyExample0123456789",)"
      R"("whoami":{"nonce":"1700000000001","signature":")" + std::string(40, '1') +
      R"("},"rig_mine":{"nonce":"1700000000002","signature":")" + std::string(40, '2') +
      R"("},"rental_pages":[{"nonce":"1700000000003","signature":")" + std::string(40, '3') +
      R"("}]}},"signature":")";
  ASSERT_EQ(body.substr(0, expected_prefix.size()), expected_prefix);
  EXPECT_EQ(body.size(), expected_prefix.size() + 86 + 2);

  // The signature and the intent cover the canonical JSON of the body as read.
  auto tree = parse_strict_json(body);
  ASSERT_TRUE(tree);
  auto signing = canonical_signing_bytes(*tree);
  ASSERT_TRUE(signing);
  auto signature = decode_signature_text(tree->at("signature").get<std::string>());
  ASSERT_TRUE(signature);
  EXPECT_TRUE(verify_ed25519_strict(key(), *signing, *signature));

  const Saved& saved = pending->saved;
  EXPECT_EQ(saved.collect_intent, sha256_hex(*signing));
  EXPECT_EQ(saved.collect_request_id, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX");
  EXPECT_EQ(saved.collect_issued_at, kChallengeIssuedAt + 2);
  EXPECT_EQ(saved.installation_id, installation_hash_of(key()));
  EXPECT_EQ(saved.challenge, valid_challenge());
  EXPECT_TRUE(verify_saved_context_collect(saved, key(), kIssuer));

  // What is kept names the key nowhere, nor the pre-signed signatures.
  auto text = encode_saved_context_collect(saved);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find(kApiKey), std::string::npos);
  EXPECT_EQ(text->find(std::string(40, '1')), std::string::npos);
}

TEST(ContextCollectRequest, DelegatedRules) {
  struct Case {
    const char* what;
    void (*mutate)(DelegatedMrrRequests&);
    bool passes;
  };
  const Case cases[] = {
      {"valid", [](DelegatedMrrRequests&) {}, true},
      {"key 7", [](DelegatedMrrRequests& d) { d.api_key = SecretText("abcdefg"); }, false},
      {"key 8", [](DelegatedMrrRequests& d) { d.api_key = SecretText("abcdefgh"); }, true},
      {"key 128", [](DelegatedMrrRequests& d) { d.api_key = SecretText(std::string(128, 'k')); },
       true},
      {"key 129", [](DelegatedMrrRequests& d) { d.api_key = SecretText(std::string(129, 'k')); },
       false},
      {"key dot", [](DelegatedMrrRequests& d) { d.api_key = SecretText("abcd.efgh"); }, false},
      {"no pages", [](DelegatedMrrRequests& d) { d.rental_pages.clear(); }, false},
      {"ten pages",
       [](DelegatedMrrRequests& d) {
         d.rental_pages.clear();
         for (int i = 0; i < 10; ++i) {
           d.rental_pages.push_back(presigned("", 'a'));
           d.rental_pages.back().nonce = std::to_string(1700000000010 + i);
         }
       },
       true},
      {"eleven pages",
       [](DelegatedMrrRequests& d) {
         d.rental_pages.clear();
         for (int i = 0; i < 11; ++i) {
           d.rental_pages.push_back(presigned("", 'a'));
           d.rental_pages.back().nonce = std::to_string(1700000000010 + i);
         }
       },
       false},
      {"equal nonces", [](DelegatedMrrRequests& d) { d.rig_mine.nonce = d.whoami.nonce; }, false},
      {"leading zero", [](DelegatedMrrRequests& d) { d.whoami.nonce = "01"; }, false},
      {"nonce 2^63-1",
       [](DelegatedMrrRequests& d) { d.rental_pages[0].nonce = "9223372036854775807"; }, true},
      {"nonce 2^63",
       [](DelegatedMrrRequests& d) { d.rental_pages[0].nonce = "9223372036854775808"; }, false},
      {"signature 39", [](DelegatedMrrRequests& d) { d.whoami.signature = SecretText("ab"); },
       false},
      {"signature upper",
       [](DelegatedMrrRequests& d) { d.whoami.signature = SecretText(std::string(40, 'A')); },
       false},
  };
  for (const auto& c : cases) {
    auto d = delegated();
    c.mutate(d);
    testing::ScriptedRandom random;
    auto built = build_context_collect_request(signer(), kChallengeIssuedAt, valid_challenge(), d,
                                               random);
    EXPECT_EQ(built.ok(), c.passes) << c.what;
    if (!c.passes) {
      EXPECT_EQ(built.error(), ContextFailure::Invalid) << c.what;
      EXPECT_EQ(random.calls(), 0U) << c.what;
    }
  }
}

TEST(ContextCollectRequest, TimeAndSessionBounds) {
  testing::ScriptedRandom random;
  auto at = [&](std::uint64_t t) {
    return build_context_collect_request(signer(), t, valid_challenge(), delegated(), random);
  };
  EXPECT_TRUE(at(kChallengeIssuedAt - 5));
  EXPECT_EQ(at(kChallengeIssuedAt - 6).error(), ContextFailure::Binding);
  EXPECT_TRUE(at(kChallengeIssuedAt + 29));
  EXPECT_EQ(at(kChallengeIssuedAt + 30).error(), ContextFailure::Binding);

  auto other = valid_challenge();
  other.activation_epoch = 8;
  service_sign(other);
  EXPECT_EQ(build_context_collect_request(signer(), kChallengeIssuedAt, other, delegated(), random)
                .error(),
            ContextFailure::Binding);

  testing::FailingRandom failing;
  EXPECT_EQ(build_context_collect_request(signer(), kChallengeIssuedAt, valid_challenge(),
                                          delegated(), failing)
                .error(),
            ContextFailure::NoEntropy);
}

TEST(SavedCollect, EncodesInDeclarationOrderAndReadsBack) {
  const auto pending = collect();
  auto text = encode_saved_context_collect(pending.saved);
  ASSERT_TRUE(text);
  std::string challenge_text;
  ASSERT_TRUE(write_challenge_reply(challenge_text, pending.saved.challenge));
  const std::string expected =
      R"({"schema_version":1,"installation_id":"d113925652ef4638adebd8e4ad27f2802fe12d3a11bf1d896fa094e22d39e248",)"
      R"("challenge":)" + challenge_text +
      R"(,"collect_request_id":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYX","collect_issued_at":1700000002,)"
      R"("collect_intent":")" + pending.saved.collect_intent + R"(","signature":")" +
      pending.saved.signature + R"("})";
  EXPECT_EQ(*text, expected);
  EXPECT_EQ(challenge_text.substr(0, 72),
            R"({"typ":"brackenway_context_challenge","schema_version":2,"issuer":"https)");
  EXPECT_NE(challenge_text.find(
                R"("provider_userid":"424242","scope":[{"rig_id":"9","generation":3,"proof_id":")"),
            std::string::npos);

  auto read = decode_saved_context_collect(*text, key(), kIssuer);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, pending.saved);

  // Reordered members and the array form read alike.
  auto tree = parse_strict_json(*text).value();
  Json reordered = Json::object();
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) reordered[it.key()] = it.value();
  EXPECT_EQ(*decode_saved_context_collect(compact_json(reordered).value(), key(), kIssuer),
            pending.saved);
  Json array = Json::array();
  for (const char* name : {"schema_version", "installation_id", "challenge", "collect_request_id",
                           "collect_issued_at", "collect_intent", "signature"}) {
    array.push_back(tree.at(name));
  }
  EXPECT_EQ(*decode_saved_context_collect(compact_json(array).value(), key(), kIssuer),
            pending.saved);

  // Trailing white space passes; anything else after the value does not.
  EXPECT_TRUE(decode_saved_context_collect(*text + "  \n", key(), kIssuer));
  for (const std::string& bad : {*text + ",", *text + *text, text->substr(0, text->size() - 1)}) {
    EXPECT_EQ(decode_saved_context_collect(bad, key(), kIssuer).error(), ContextFailure::Malformed);
  }
  Json extra = tree;
  extra["eighth"] = 1;
  EXPECT_EQ(decode_saved_context_collect(compact_json(extra).value(), key(), kIssuer).error(),
            ContextFailure::Malformed);
  Json missing = tree;
  missing.erase("collect_intent");
  EXPECT_EQ(decode_saved_context_collect(compact_json(missing).value(), key(), kIssuer).error(),
            ContextFailure::Malformed);
  const std::string repeated = "{\"schema_version\":1," + text->substr(1);
  EXPECT_EQ(decode_saved_context_collect(repeated, key(), kIssuer).error(),
            ContextFailure::Malformed);
}

TEST(SavedCollect, SizeLimitAtTheLimitAndOneByteOver) {
  const auto pending = collect();
  const std::string text = encode_saved_context_collect(pending.saved).value();
  std::string at_limit = text + std::string(kMaxContextRequestBytes - text.size(), ' ');
  ASSERT_EQ(at_limit.size(), 262'144U);
  EXPECT_TRUE(decode_saved_context_collect(at_limit, key(), kIssuer));
  at_limit += ' ';
  EXPECT_EQ(decode_saved_context_collect(at_limit, key(), kIssuer).error(),
            ContextFailure::Malformed);

  // The writer refuses a record whose text would pass the limit.
  Saved big = pending.saved;
  big.collect_request_id = std::string(kMaxContextRequestBytes, 'a');
  EXPECT_EQ(encode_saved_context_collect(big).error(), ContextFailure::Malformed);
}

TEST(SavedCollect, VerificationRulesInOrder) {
  const Saved base = collect().saved;
  struct Case {
    const char* what;
    void (*mutate)(Saved&);
    ContextFailure kind;
  };
  const Case cases[] = {
      {"schema 2", [](Saved& s) { s.schema_version = 2; }, ContextFailure::Binding},
      {"installation upper",
       [](Saved& s) {
         for (char& c : s.installation_id) c = static_cast<char>(std::toupper(c));
       },
       ContextFailure::Binding},
      {"request id 15", [](Saved& s) { s.collect_request_id = std::string(15, 'a'); },
       ContextFailure::Binding},
      {"intent upper", [](Saved& s) { s.collect_intent = std::string(64, 'A'); },
       ContextFailure::Binding},
      {"before issued - 5",
       [](Saved& s) { s.collect_issued_at = s.challenge.issued_at - 6; }, ContextFailure::Binding},
      {"at deadline",
       [](Saved& s) { s.collect_issued_at = s.challenge.dispatch_deadline; },
       ContextFailure::Binding},
      {"challenge calls",
       [](Saved& s) {
         s.challenge.maximum_provider_calls = 11;
         service_sign(s.challenge);
       },
       ContextFailure::Invalid},
  };
  for (const auto& c : cases) {
    Saved s = base;
    c.mutate(s);
    s = resigned(s);
    EXPECT_EQ(verify_saved_context_collect(s, key(), kIssuer).error(), c.kind) << c.what;
  }

  Saved lower = base;
  lower.collect_issued_at = base.challenge.issued_at - 5;
  EXPECT_TRUE(verify_saved_context_collect(resigned(lower), key(), kIssuer));

  // A challenge issued at 3 puts the lower bound at 0, not a wrapped value.
  Saved early = base;
  early.challenge.issued_at = 3;
  early.challenge.expires_at = early.challenge.dispatch_deadline = 33;
  service_sign(early.challenge);
  early.collect_issued_at = 0;
  EXPECT_TRUE(verify_saved_context_collect(resigned(early), key(), kIssuer));

  // Any change after signing, the challenge's own signature included.
  Saved changed = base;
  changed.challenge.signature[0] = changed.challenge.signature[0] == 'A' ? 'B' : 'A';
  EXPECT_EQ(verify_saved_context_collect(changed, key(), kIssuer).error(),
            ContextFailure::Signature);
  changed = base;
  changed.collect_issued_at += 1;
  EXPECT_EQ(verify_saved_context_collect(changed, key(), kIssuer).error(),
            ContextFailure::Signature);
  changed = base;
  changed.signature += "=";
  EXPECT_EQ(verify_saved_context_collect(changed, key(), kIssuer).error(),
            ContextFailure::Signature);
}

TEST(SavedCollect, CurrentOnlyInsideTheSendingWindow) {
  const auto pending = collect(kChallengeIssuedAt + 10);
  EXPECT_TRUE(saved_collect_is_current(pending, signer(), kChallengeIssuedAt + 5, kIssuer));
  EXPECT_FALSE(saved_collect_is_current(pending, signer(), kChallengeIssuedAt + 4, kIssuer));
  EXPECT_TRUE(saved_collect_is_current(pending, signer(), kChallengeIssuedAt + 29, kIssuer));
  EXPECT_FALSE(saved_collect_is_current(pending, signer(), kChallengeIssuedAt + 30, kIssuer));

  auto rebound = bind_installation_signer(testing::installation_key(), testing::kTestSessionId,
                                          testing::kTestActivationEpoch + 1,
                                          installation_hash_of(key()));
  ASSERT_TRUE(rebound);
  EXPECT_FALSE(saved_collect_is_current(pending, *rebound, kChallengeIssuedAt + 12, kIssuer));
  auto other_hash = bind_installation_signer(testing::installation_key(), testing::kTestSessionId,
                                            testing::kTestActivationEpoch, std::string(64, 'a'));
  ASSERT_TRUE(other_hash);
  EXPECT_FALSE(saved_collect_is_current(pending, *other_hash, kChallengeIssuedAt + 12, kIssuer));
}

TEST(SavedCollect, DigestIsTheSha256OfTheSigningBytes) {
  const Saved saved = collect().saved;
  auto bytes = saved_collect_signing_bytes(saved);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->find("\"signature\":\"" + saved.signature), std::string::npos);
  EXPECT_NE(bytes->find("\"signature\":\"" + saved.challenge.signature), std::string::npos);
  EXPECT_EQ(bytes->substr(0, 13), R"({"challenge":)");
  const std::string digest = saved_collect_digest(saved).value();
  EXPECT_EQ(digest, sha256_hex(*bytes));
  EXPECT_TRUE(saved_collect_digest_matches(digest, saved));
  EXPECT_FALSE(saved_collect_digest_matches(std::string(64, '0'), saved));
}

}  // namespace
}  // namespace bw
