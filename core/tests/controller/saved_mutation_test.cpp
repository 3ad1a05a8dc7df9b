/*
 * Covers the record that keeps a signed lease request together with the installation, account and
 * grant it belongs to. Tests make a valid request, break one rule, sign it, wrap it in a record,
 * and then encode or decode it. Two decoders are compared: decode_saved_controller_request takes a
 * record and checks its rules without a key, while decode_saved_mutation takes the written text
 * and also checks the signature and the installation against the public key. Malformed stands for
 * text that cannot be read as the expected form, and Invalid mostly for readable values that break
 * a rule.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/controller/lease_request.h"
#include "core/controller/saved_mutation.h"
#include "core/json/strict_json.h"
#include "core/tests/controller/controller_fixture.h"
#include "testing/fake_random.h"

namespace bw::controller_test {
namespace {

const Ed25519PublicKey& installation_public() { return testing::installation_key().public_key(); }

// A signed request body from explicit members, so that rules can be broken.
std::string signed_body(Original original) {
  // Signs whatever the test put in, after dropping any old signature. Signing does not enforce the
  // request rules, so a body that breaks one still carries a good signature and must be refused
  // for the rule itself.
  original.signature.clear();
  EXPECT_TRUE(sign_original(original, signer()).ok());
  return std::string(write_original(original, PayloadOrder::Request).value().view());
}

// The valid starting point that tests change one field at a time. The proof id is optional in the
// payload, and an acquire has to have one.
Original acquire_original() {
  Original o;
  o.session_id = testing::kTestSessionId;
  o.activation_epoch = testing::kTestActivationEpoch;
  o.operation = LeaseOperation::Acquire;
  o.request_id = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX";
  o.issued_at = 1000;
  o.payload = {"miningrigrentals", kRigId, std::string(kProofId), 7};
  return o;
}

// Fills the record directly instead of through build_saved_mutation, which checks the body and
// would turn some of the broken ones away.
SavedMutation saved_with_body(std::string body) {
  return SavedMutation{1, signer().installation_hash(), kAccountId, kGrantId, std::move(body)};
}

TEST(ControllerSavedMutation, EncodeDecodeRoundTripGivesIdenticalBytes) {
  testing::ScriptedRandom random;
  auto request =
      sign_lease_request(signer(), 1000, LeaseOperation::Acquire, inputs(), random).value();
  auto saved = build_lease_saved_mutation(request);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->body, request.body.view());
  auto text = encode_saved_mutation(*saved);
  ASSERT_TRUE(text.ok());
  // Searching backwards from position 0 can match only at the very start, so this is a prefix test
  // that pins the first two members.
  EXPECT_EQ(text->rfind(R"({"schema_version":1,"installation_id":")", 0), 0U);
  auto decoded = decode_saved_mutation(*text, installation_public());
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, *saved);
  // Encoding the decoded record again must give the same bytes, so saving and loading repeatedly
  // does not alter the text.
  EXPECT_EQ(encode_saved_mutation(*decoded).value(), *text);
  // Both ids are read back out of the stored body; the record has no fields of its own for them.
  EXPECT_EQ(saved_request_request_id(*saved).value(), request.request_id);
  EXPECT_EQ(saved_request_rig_id(*saved).value(), kRigId);
}

TEST(ControllerSavedMutation, BodyChangedAfterSigningIsRefusedOnlyByTheSignature) {
  const std::string body = signed_body(acquire_original());
  std::string changed = body;
  const std::string from = R"("expected_generation":7)";
  // Replacing 7 with 8 keeps the body well formed and within the rules. Building, reading the rig
  // id and encoding therefore succeed, and the change shows only when the decoder that has the key
  // checks the signature.
  changed.replace(changed.find(from), from.size(), R"("expected_generation":8)");
  auto saved = build_saved_mutation(changed, signer().installation_hash(), kAccountId, kGrantId);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved_request_rig_id(*saved).value(), kRigId);
  auto text = encode_saved_mutation(*saved);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(decode_saved_mutation(*text, installation_public()).error(),
            ControllerFailure::BadSignature);
}

TEST(ControllerSavedMutation, StoredFormOfTheBodyDoesNotMatter) {
  const Json tree = *parse_strict_json(signed_body(acquire_original()));
  const Json& p = tree["payload"];
  // The array form drops the names, so the values must stand in this order, with the payload as a
  // nested array in which expected_generation comes before proof_id.
  const Json positional = Json::array(
      {tree["schema_version"], tree["session_id"], tree["activation_epoch"], tree["operation"],
       tree["request_id"], tree["issued_at"],
       Json::array({p["provider"], p["rig_id"], p["expected_generation"], p["proof_id"]}),
       tree["signature"]});
  Json object_operation = tree;
  object_operation["operation"] = Json{{"acquire", nullptr}};
  // The signature holds for all four spellings because it covers the canonical form of the
  // request, not the text in which it was stored.
  for (const std::string& body : {tree.dump(), tree.dump(2), positional.dump(),
                                  object_operation.dump()}) {
    auto text = encode_saved_mutation(saved_with_body(body));
    ASSERT_TRUE(text.ok()) << body;
    EXPECT_TRUE(decode_saved_mutation(*text, installation_public()).ok()) << body;
  }
}

TEST(ControllerSavedMutation, ReleaseCarriesNoProof) {
  Original release = acquire_original();
  release.operation = LeaseOperation::Release;
  release.payload.proof_id.reset();
  auto text = encode_saved_mutation(saved_with_body(signed_body(release)));
  ASSERT_TRUE(text.ok());
  EXPECT_TRUE(decode_saved_mutation(*text, installation_public()).ok());

  // A null proof id counts as absent.
  Json with_null = *parse_strict_json(signed_body(release));
  // Goes through the decoder without a key, so this shows that the proof rule accepts null and
  // says nothing about the signature.
  with_null["payload"]["proof_id"] = nullptr;
  EXPECT_TRUE(decode_saved_controller_request(saved_with_body(with_null.dump())).ok());

  // Operation and proof must agree in both directions. Both bodies are correctly signed, so
  // Invalid comes from the pairing.
  Original release_with_proof = acquire_original();
  release_with_proof.operation = LeaseOperation::Release;
  Original acquire_without_proof = acquire_original();
  acquire_without_proof.payload.proof_id.reset();
  for (const Original& bad : {release_with_proof, acquire_without_proof}) {
    EXPECT_EQ(decode_saved_controller_request(saved_with_body(signed_body(bad))).error(),
              ControllerFailure::Invalid);
  }
}

TEST(ControllerSavedMutation, RequestRules) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(Original&);
    bool valid;
  };
  // The rig id is text but must be a plain decimal number from 1 to 2^64-1, with no leading zeros.
  // The generation stops at 2^63-2, one below the signed 64-bit maximum. Zero is refused for the
  // epoch and the generation but allowed for issued_at. The dotted request id is longer than the
  // short one, so it tests the character and not the length.
  const Case cases[] = {
      {"rig 0", [](Original& o) { o.payload.rig_id = "0"; }, false},
      {"rig 007", [](Original& o) { o.payload.rig_id = "007"; }, false},
      {"rig 2^64", [](Original& o) { o.payload.rig_id = "18446744073709551616"; }, false},
      {"rig 2^64-1", [](Original& o) { o.payload.rig_id = "18446744073709551615"; }, true},
      {"generation 0", [](Original& o) { o.payload.expected_generation = 0; }, false},
      {"generation 2^63-1",
       [](Original& o) { o.payload.expected_generation = 9'223'372'036'854'775'807ULL; }, false},
      {"generation 2^63-2",
       [](Original& o) { o.payload.expected_generation = 9'223'372'036'854'775'806ULL; }, true},
      {"epoch 0", [](Original& o) { o.activation_epoch = 0; }, false},
      {"epoch 2^63", [](Original& o) { o.activation_epoch = 9'223'372'036'854'775'808ULL; }, false},
      {"issued 0", [](Original& o) { o.issued_at = 0; }, true},
      {"issued 2^63", [](Original& o) { o.issued_at = 9'223'372'036'854'775'808ULL; }, false},
      {"schema 3", [](Original& o) { o.schema_version = 3; }, false},
      {"session caps", [](Original& o) { o.session_id = "0123456789ABCDEF0123456789ABCDEF"; }, false},
      {"request id short", [](Original& o) { o.request_id = "AAAAAAAAAAAAAAA"; }, false},
      {"request id dot", [](Original& o) { o.request_id = "AAAAAAAA.AAAAAAAA"; }, false},
      {"provider", [](Original& o) { o.payload.provider = "nicehash"; }, false},
      {"proof caps", [](Original& o) { o.payload.proof_id = std::string(32, 'A'); }, false},
  };
  for (const auto& c : cases) {
    // Starts from a fresh request each time, so no change carries over into the next case.
    Original o = acquire_original();
    c.change(o);
    auto decoded = decode_saved_controller_request(saved_with_body(signed_body(o)));
    EXPECT_EQ(decoded.ok(), c.valid) << c.what;
    if (!c.valid && !decoded.ok()) {
      EXPECT_EQ(decoded.error(), ControllerFailure::Invalid) << c.what;
    }
  }
}

TEST(ControllerSavedMutation, RecordRulesAndInstallationBinding) {
  const std::string body = signed_body(acquire_original());
  // The installation id must be 64 lower-case characters: the first record has the length but the
  // wrong case, the second is one character short.
  SavedMutation caps = saved_with_body(body);
  caps.installation_id = std::string(64, 'A');
  SavedMutation short_id = saved_with_body(body);
  short_id.installation_id = std::string(63, 'a');
  SavedMutation schema_two = saved_with_body(body);
  schema_two.schema_version = 2;
  SavedMutation bad_grant = saved_with_body(body);
  bad_grant.grant_id = "not-a-grant";
  for (const auto& bad : {caps, short_id, schema_two, bad_grant}) {
    EXPECT_EQ(decode_saved_controller_request(bad).error(), ControllerFailure::Invalid);
    // The encoder applies the record rules as well, so a record that could not be read back is not
    // written either.
    EXPECT_EQ(encode_saved_mutation(bad).error(), ControllerFailure::Invalid);
  }
  // An empty object is valid JSON but lacks the required members, hence Malformed and not Invalid.
  EXPECT_EQ(decode_saved_controller_request(saved_with_body("{}")).error(),
            ControllerFailure::Malformed);
  // The byte 0xff cannot occur in UTF-8, so the body is refused while the record is being built.
  EXPECT_EQ(build_saved_mutation("\xff", signer().installation_hash(), kAccountId, kGrantId).error(),
            ControllerFailure::Malformed);

  // Another installation's well-formed hash is only caught against the key.
  auto foreign = build_saved_mutation(body, std::string(64, 'b'), kAccountId, kGrantId);
  ASSERT_TRUE(foreign.ok());
  auto foreign_text = encode_saved_mutation(*foreign);
  ASSERT_TRUE(foreign_text.ok());
  // The body's signature is good here; the result is Invalid because the stored hash does not
  // belong to the given key.
  EXPECT_EQ(decode_saved_mutation(*foreign_text, installation_public()).error(),
            ControllerFailure::Invalid);
}

TEST(ControllerSavedMutation, WrittenFormIsReadStrictly) {
  const std::string text = encode_saved_mutation(saved_with_body(signed_body(acquire_original())))
                               .value();
  const Json tree = *parse_strict_json(text);
  Json extra = tree;
  // Member names are case-sensitive, so this is an unknown member and not a second body.
  extra["Body"] = tree["body"];
  std::string repeated = text;
  // Goes in just before the closing brace. The value repeats the first one exactly, so the
  // duplicate name alone is the reason for refusal.
  repeated.insert(repeated.size() - 1, R"(,"grant_id":")" + std::string(kGrantId) + "\"");
  std::string fractional = text;
  // The value equals 1 but is written as a fraction, and the version must be an integer.
  fractional.replace(0, std::string(R"({"schema_version":1)").size(), R"({"schema_version":1.0)");
  Json missing = tree;
  missing.erase("account_id");
  for (const std::string& bad : {extra.dump(), repeated, fractional, missing.dump(),
                                 std::string("  "), text + "[]"}) {
    EXPECT_EQ(decode_saved_mutation(bad, installation_public()).error(),
              ControllerFailure::Malformed)
        << bad;
  }
  // The text has the right shape with a version that is not supported, so this is Invalid where
  // the cases above are Malformed.
  Json schema_two = tree;
  schema_two["schema_version"] = 2;
  EXPECT_EQ(decode_saved_mutation(schema_two.dump(), installation_public()).error(),
            ControllerFailure::Invalid);
  const Json positional = Json::array({tree["schema_version"], tree["installation_id"],
                                       tree["account_id"], tree["grant_id"], tree["body"]});
  EXPECT_TRUE(decode_saved_mutation(positional.dump(), installation_public()).ok());
}

TEST(ControllerSavedMutation, SizeLimits) {
  const std::string text = encode_saved_mutation(saved_with_body(signed_body(acquire_original())))
                               .value();
  std::string padded = text;
  // Trailing spaces are legal and count towards the size, so the text sits exactly on the limit.
  padded.append(kMaxSavedMutationBytes - text.size(), ' ');
  EXPECT_TRUE(decode_saved_mutation(padded, installation_public()).ok());
  EXPECT_EQ(decode_saved_mutation(padded + " ", installation_public()).error(),
            ControllerFailure::Malformed);

  // A body at its own limit passes; one byte more is Invalid.
  const std::string body = signed_body(acquire_original());
  std::string at_limit = body;
  at_limit.append(kMaxLeaseBodyBytes - body.size(), ' ');
  EXPECT_TRUE(decode_saved_controller_request(saved_with_body(at_limit)).ok());
  // The two limits report differently: a body that is too long is Invalid, a written record that
  // is too long is Malformed.
  EXPECT_EQ(decode_saved_controller_request(saved_with_body(at_limit + " ")).error(),
            ControllerFailure::Invalid);

  // Line feeds and quotation marks double when escaped: a 4,096-byte body
  // that still decodes can need more than 8,192 bytes written, which the
  // writer refuses.
  std::string spread = body;
  // The signature is the last member and its text holds no colon, so the last colon in the body is
  // the one before it. Adding 2 steps over that colon and the opening quotation mark.
  const std::size_t signature_at = spread.rfind(':') + 2;
  std::string quotes;
  // 43 escaped quotation marks of 2 bytes each make 86 bytes, the length of the signature text
  // they replace. Escaped once more inside the record, each pair takes 4 bytes, so 86 become 172.
  for (int i = 0; i < 43; ++i) quotes += "\\\"";
  spread.replace(signature_at, 86, quotes);
  // Line feeds after the opening brace are whitespace to the parser and bring the body to exactly
  // its limit.
  spread.insert(1, kMaxLeaseBodyBytes - spread.size(), '\n');
  ASSERT_EQ(spread.size(), kMaxLeaseBodyBytes);
  SavedMutation large = saved_with_body(spread);
  // Letters and digits in the body do not double, so the long account id helps to push the written
  // record over its limit.
  large.account_id = std::string(128, 'a');
  // Passes with 43 quotation marks as the signature, so this decoder does not look at the
  // signature's form.
  EXPECT_TRUE(decode_saved_controller_request(large).ok());
  EXPECT_EQ(encode_saved_mutation(large).error(), ControllerFailure::Malformed);
}

}  // namespace
}  // namespace bw::controller_test
