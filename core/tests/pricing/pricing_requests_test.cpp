/*
 * Exercises the signing of pricing requests with the test installation signer, using scripted
 * random bytes and a fixed time so that ids and texts can be predicted. The first tests take good
 * requests apart, then a table of bad inputs shows that signing is refused before a random byte is
 * drawn. The recovery tests sign an original request, hand its whole pending record to the recover
 * signer, and check that the new request still names the old session. The last one sends a record
 * through its stored form and back, and expects the same request bytes.
 */
#include "core/pricing/pricing_requests.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/dispatch/pending_decode.h"
#include "core/json/canonical_json.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/pricing/pending.h"
#include "core/pricing/reply_verification.h"
#include "core/protocol/signature_text.h"
#include "core/protocol/value_signature.h"
#include "core/tests/pricing/pricing_fixture.h"
#include "testing/fake_random.h"
#include "testing/test_keys.h"

namespace bw::pricing_test {
namespace {
using testing::installation_signer;

TEST(PricingRequestSigning, ChallengeCarriesFreshIdAndBothSignatures) {
  testing::ScriptedRandom random;
  const Binding binding = test_binding();
  auto signed_request = sign_pricing_request(installation_signer(), random, kIssuedAt,
                                             "pricing_challenge", binding,
                                             challenge_payload(binding), Json::object());
  ASSERT_TRUE(signed_request.ok());
  const Pending& record = *signed_request;

  // The id comes from a single draw of 24 bytes; 24 * 8 / 6 gives exactly 32 base64url characters,
  // so there is nothing to pad.
  EXPECT_EQ(random.calls(), 1u);
  EXPECT_EQ(random.bytes_drawn(), 24u);
  // Bytes 0..23 from the scripted source, base64url without padding.
  EXPECT_EQ(pending_request_id(record), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX");

  const Json& request = record.request;
  EXPECT_TRUE(has_exact_members(request, {"schema_version", "protocol", "session_id",
                                          "activation_epoch", "operation", "request_id",
                                          "issued_at", "payload", "signature"}));
  EXPECT_EQ(u64_member(request, "schema_version"), 2u);
  // Written out instead of using the constant, so that a change to the protocol name cannot pass
  // unnoticed.
  EXPECT_EQ(request.at("protocol"), "brackenway-control-pricing-v2");
  EXPECT_EQ(request.at("session_id"), testing::kTestSessionId);
  EXPECT_EQ(u64_member(request, "activation_epoch"), testing::kTestActivationEpoch);
  EXPECT_EQ(request.at("operation"), "pricing_challenge");
  EXPECT_EQ(u64_member(request, "issued_at"), kIssuedAt);
  EXPECT_TRUE(json_equal(request.at("payload"), challenge_payload(binding)));
  EXPECT_TRUE(json_equal(record.expected, Json::object()));
  EXPECT_FALSE(record.listing_protocol.has_value());
  EXPECT_EQ(record.binding, binding);

  // Two separate signatures are checked. This one sits inside the request and verifies with the
  // public key; the record's own is checked below, through the signer, on the record's value form.
  EXPECT_TRUE(verify_value_signature(request, testing::installation_key().public_key()).ok());
  auto value = pending_to_value(record);
  ASSERT_TRUE(value.ok());
  EXPECT_TRUE(verify_pending_signature(installation_signer(), *value));

  // The stored text lists the request's members in byte order of their names.
  auto text = encode_pending_pricing_record(record);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("\"request\":{\"activation_epoch\":7,\"issued_at\":1000,"),
            std::string::npos);
}

TEST(PricingRequestSigning, IdenticalInputsGiveDistinctRequests) {
  // One source serves both calls, so the second id is made of the bytes that follow the first 24.
  // All other inputs are equal, so the id is what makes the two request signatures differ.
  testing::ScriptedRandom random;
  const Binding binding = test_binding();
  auto first = sign_pricing_request(installation_signer(), random, kIssuedAt,
                                    "pricing_challenge", binding, challenge_payload(binding),
                                    Json::object());
  auto second = sign_pricing_request(installation_signer(), random, kIssuedAt,
                                     "pricing_challenge", binding, challenge_payload(binding),
                                     Json::object());
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(pending_request_id(*first), pending_request_id(*second));
  EXPECT_NE(first->request.at("signature"), second->request.at("signature"));
  EXPECT_NE(first->signature, second->signature);
  EXPECT_EQ(pending_request_id(*second).size(), 32u);
}

// The checks sit inside signed_request, which records a failure when signing is refused, so the
// returned records can be dropped. The challenge is covered above. The permit passes an
// expectation as well, since without the economics members it would be refused.
TEST(PricingRequestSigning, EveryOperationSignsWithItsPayload) {
  const Binding binding = test_binding();
  signed_request("pricing_recommend", binding, Json{{"challenge_id", kChallengeId}});
  signed_request("pricing_permit", binding, permit_payload(), permit_expectation());
  signed_request("pricing_recover", binding,
                 Json{{"original_request_id", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX"},
                      {"original_intent", kDigestA}});
}

struct RefusedInput {
  const char* name;
  std::string operation;
  Binding binding;
  Json payload;
  Json expected;
};

// Rows depart in one respect from inputs that sign correctly, so a refusal can be put down to that
// point. The refusals share the code Mismatch and come before the random draw, so a refused call
// uses up no bytes of the source.
TEST(PricingRequestSigning, RefusedInputsDrawNothing) {
  const Binding good = test_binding();
  const Json payload = challenge_payload(good);
  Binding zero_generation = good;
  zero_generation.generation = 0;
  Binding other_session = good;
  other_session.session_id = "fedcba9876543210fedcba9876543210";
  Binding other_epoch = good;
  // The signer is bound to epoch 7, so 8 belongs to another activation even though the session id
  // still agrees.
  other_epoch.activation_epoch = 8;
  Json bad_payload = payload;
  bad_payload.erase("policy");
  Json no_economics = permit_expectation();
  // Removing all four gives the legacy form of a permit expectation, which can still be accepted
  // when read but may not be newly signed.
  for (std::string_view name : {"economics_reference", "effective_settings_digest",
                                "commercial_policy_digest", "fx_reference"}) {
    no_economics.erase(std::string(name));
  }

  const std::vector<RefusedInput> cases = {
      {"invalid binding", "pricing_challenge", zero_generation, payload, Json::object()},
      {"session of another signer", "pricing_challenge", other_session, payload, Json::object()},
      {"epoch of another signer", "pricing_challenge", other_epoch, payload, Json::object()},
      {"listing-update operation", "pricing_claim", good, payload, Json::object()},
      {"settlement operation", "pricing_settle", good, payload, Json::object()},
      {"operation with trailing space", "pricing_challenge ", good, payload, Json::object()},
      {"payload of another operation", "pricing_challenge", good, bad_payload, Json::object()},
      {"expectation not an object", "pricing_challenge", good, payload, Json::array()},
      {"unknown expectation member", "pricing_challenge", good, payload,
       Json{{"decision", "price"}}},
      {"fractional expectation", "pricing_challenge", good, payload,
       Json{{"candidate_price", 0.5}}},
      {"negative expectation", "pricing_challenge", good, payload,
       Json{{"authority_until", -1}}},
      {"expectation text of 129 bytes", "pricing_challenge", good, payload,
       Json{{"challenge_id", std::string(129, 'x')}}},
      {"non-ASCII expectation", "pricing_challenge", good, payload,
       Json{{"challenge_id", "caf\xc3\xa9"}}},
      {"new permit without economics", "pricing_permit", good, permit_payload(), no_economics},
  };
  for (const auto& c : cases) {
    testing::ScriptedRandom random;
    auto result = sign_pricing_request(installation_signer(), random, kIssuedAt, c.operation,
                                       c.binding, c.payload, c.expected);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), PricingFailure::Mismatch) << c.name;
    EXPECT_EQ(random.calls(), 0u) << c.name;
  }
}

TEST(PricingRequestSigning, GeneratorFailureAndOversizeRecordAreRefused) {
  const Binding binding = test_binding();
  // When the generator fails, the call returns an error and no request, so a request without a
  // properly drawn id never leaves the signer.
  testing::FailingRandom failing;
  auto no_entropy = sign_pricing_request(installation_signer(), failing, kIssuedAt,
                                         "pricing_challenge", binding,
                                         challenge_payload(binding), Json::object());
  ASSERT_FALSE(no_entropy.ok());
  EXPECT_EQ(no_entropy.error(), PricingFailure::Malformed);

  // The content of a carried original record is not examined, so only the
  // record's size limit can refuse it.
  testing::ScriptedRandom random;
  // The same payload without original_pending signs in an earlier test, so the 70,000 filler
  // characters are what turn it away, and with TooLarge instead of Mismatch.
  auto oversize = sign_pricing_request(
      installation_signer(), random, kIssuedAt, "pricing_recover", binding,
      Json{{"original_request_id", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX"},
           {"original_intent", kDigestA},
           {"original_pending", {{"filler", std::string(70'000, 'x')}}}},
      Json::object());
  ASSERT_FALSE(oversize.ok());
  EXPECT_EQ(oversize.error(), PricingFailure::TooLarge);
}

// Values are checked by kind and size, not by meaning: text may be empty or up to 128 characters,
// and integers reach 18446744073709551615, the largest unsigned 64-bit value. Null, booleans,
// arrays and objects are refused even under a known name, and decision is refused for its name
// although its value is short ASCII text.
TEST(PricingRequestExpectation, AcceptsOnlyKnownNamesWithIntegerOrShortAsciiText) {
  EXPECT_TRUE(is_valid_request_expectation(Json::object()));
  EXPECT_TRUE(is_valid_request_expectation(permit_expectation()));
  EXPECT_TRUE(is_valid_request_expectation(Json{{"cohort_digest", ""}}));
  EXPECT_TRUE(is_valid_request_expectation(Json{{"challenge_id", std::string(128, 'x')}}));
  EXPECT_TRUE(is_valid_request_expectation(
      Json{{"authority_until", std::numeric_limits<std::uint64_t>::max()}}));
  EXPECT_FALSE(is_valid_request_expectation(Json{{"cohort_digest", nullptr}}));
  EXPECT_FALSE(is_valid_request_expectation(Json{{"cohort_digest", true}}));
  EXPECT_FALSE(is_valid_request_expectation(Json{{"cohort_digest", Json::array()}}));
  EXPECT_FALSE(is_valid_request_expectation(Json{{"cohort_digest", Json::object()}}));
  EXPECT_FALSE(is_valid_request_expectation(Json{{"decision", "price"}}));
}

// A current signer of a later session, holding the same installation key.
InstallationSigner later_session_signer() {
  // Epoch 9 and this session id both differ from those in the test bindings, while the key is the
  // same, so records signed earlier still verify under it.
  auto signer = bind_installation_signer(testing::installation_key(),
                                         "fedcba9876543210fedcba9876543210", 9);
  EXPECT_TRUE(signer.ok());
  return std::move(signer).value();
}

// A recovery asks about an earlier request after the installation has moved on to another session.
// The payload names the original three ways: by request id, by intent digest and by the whole
// signed record. The recover request draws an id of its own but keeps the session and epoch of the
// original's binding, not those of the signer in use.
TEST(PricingRecoverRequest, NamesTheOriginalUnderItsSessionAndEpoch) {
  const Pending original = signed_request("pricing_challenge", test_binding(),
                                          challenge_payload(test_binding()));
  const InstallationSigner current = later_session_signer();
  testing::ScriptedRandom random;
  auto recover = sign_pricing_recover_request(current, random, kIssuedAt + 500, original);
  ASSERT_TRUE(recover.ok());

  EXPECT_EQ(pending_operation(*recover), "pricing_recover");
  EXPECT_EQ(recover->request.at("session_id"), testing::kTestSessionId);
  EXPECT_EQ(u64_member(recover->request, "activation_epoch"), testing::kTestActivationEpoch);
  EXPECT_EQ(recover->binding, original.binding);
  EXPECT_TRUE(json_equal(recover->expected, Json::object()));
  EXPECT_EQ(random.bytes_drawn(), 24u);

  const Json& payload = recover->request.at("payload");
  EXPECT_EQ(payload.at("original_request_id"), std::string(pending_request_id(original)));
  auto intent = pending_request_digest(original);
  ASSERT_TRUE(intent.ok());
  EXPECT_EQ(payload.at("original_intent"), *intent);
  auto original_value = pending_to_value(original);
  ASSERT_TRUE(original_value.ok());
  EXPECT_TRUE(json_equal(payload.at("original_pending"), *original_value));

  EXPECT_TRUE(matches_recovery_of(*recover, original));
  EXPECT_TRUE(check_pending_recovery(*recover, current, kIssuedAt + 500, original));
  // The session of the current signer is not required of a recovery.
  EXPECT_TRUE(check_pending_freshness(*recover, current, kIssuedAt + 500));
}

TEST(PricingRecoverRequest, RefusesRecordsThisInstallationDidNotSign) {
  Pending original = signed_request("pricing_challenge", test_binding(),
                                    challenge_payload(test_binding()));
  Pending tampered = original;
  // The edit comes after signing, so the record's signature no longer covers what it holds. The
  // new expectation is well formed, which leaves the signature as the reason for refusal.
  tampered.expected = Json{{"cohort_digest", kDigestA}};
  testing::ScriptedRandom random;
  auto refused = sign_pricing_recover_request(installation_signer(), random, kIssuedAt, tampered);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), PricingFailure::Signature);

  Pending listing = original;
  // A record marked with the listing-update protocol is not accepted as a pricing original, and
  // gets Mismatch where the edited record got Signature.
  listing.listing_protocol = std::string(kListingUpdateProtocol);
  auto listing_refused =
      sign_pricing_recover_request(installation_signer(), random, kIssuedAt, listing);
  ASSERT_FALSE(listing_refused.ok());
  EXPECT_EQ(listing_refused.error(), PricingFailure::Mismatch);
  // Both refusals share this source, so zero calls shows that neither reached the id draw.
  EXPECT_EQ(random.calls(), 0u);
}

// A request that got no answer may have to be sent again from storage, so encoding and decoding
// the record must give back the same body byte for byte, not just an equal JSON value.
TEST(PricingRecoverRequest, UnansweredRequestIsRebuiltExactlyFromItsStoredRecord) {
  const Pending original = signed_request("pricing_permit", test_binding(), permit_payload(),
                                          permit_expectation());
  auto body = pending_request_body(original);
  ASSERT_TRUE(body.ok());

  auto stored = encode_pending_pricing_record(original);
  ASSERT_TRUE(stored.ok());
  auto retained = decode_pending_record(*stored, testing::installation_key().public_key());
  ASSERT_TRUE(retained.ok()) << int(code_of(retained.error()));
  auto rebuilt = pending_request_body(*retained);
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_EQ(*rebuilt, *body);

  // The body is the request as signed: compact, members in byte order.
  EXPECT_EQ(body->rfind("{\"activation_epoch\":7,\"issued_at\":1000,\"operation\":\"pricing_permit\"",
                        0),
            0u);
  // Parses the rebuilt text, not the original, so the signature is shown to survive the trip
  // through the stored form.
  auto reparsed = Json::parse(*rebuilt);
  EXPECT_TRUE(verify_value_signature(reparsed, testing::installation_key().public_key()).ok());
}

}  // namespace
}  // namespace bw::pricing_test
