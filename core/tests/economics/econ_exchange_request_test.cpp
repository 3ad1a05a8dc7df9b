// Economics bindings, request building and signing, and the JSON signature check.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/economics/economics_binding.h"
#include "core/economics/economics_payloads.h"
#include "core/economics/economics_request.h"
#include "core/json/canonical_json.h"
#include "core/json/strict_json.h"
#include "core/protocol/signature_text.h"
#include "core/tests/economics/econ_exchange_fixture.h"
#include "core/util/base64.h"
#include "core/util/sha.h"
#include "testing/fake_random.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

using econ_test::client;
using econ_test::kNow;
using econ_test::valid_binding;

// EXPECT_TRUE is used because ASSERT macros need a function returning void. On failure the caller
// gets an empty string, so its own text checks fail as well and nothing reads an absent result.
std::string request_text(const PendingEconomics& record) {
  auto bytes = pending_economics_request_bytes(record);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Each row changes one field of a valid binding. Rows that pass sit next to rows that fail, so
// that a limit moved by one shows up.
TEST(EconExchangeBinding, RulesRefuseEachFaultAndPassTheLimits) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(EconomicsBinding&);
    bool valid;
  };
  // A rig id is decimal text from 1 to 2^64 - 1 without sign or leading zero: 18446744073709551615
  // passes and the next number fails. The text fields hold 1 to 128 bytes from space (0x20) to '~'
  // (0x7e), so a tab, 0x7f and the empty string are refused.
  const std::vector<Case> cases = {
      {"valid", [](EconomicsBinding&) {}, true},
      {"provider case", [](EconomicsBinding& b) { b.provider = "MiningRigRentals"; }, false},
      {"rig empty", [](EconomicsBinding& b) { b.rig_id = ""; }, false},
      {"rig zero", [](EconomicsBinding& b) { b.rig_id = "0"; }, false},
      {"rig leading zero", [](EconomicsBinding& b) { b.rig_id = "012"; }, false},
      {"rig plus", [](EconomicsBinding& b) { b.rig_id = "+12"; }, false},
      {"rig minus", [](EconomicsBinding& b) { b.rig_id = "-12"; }, false},
      {"rig 2^64", [](EconomicsBinding& b) { b.rig_id = "18446744073709551616"; }, false},
      {"rig 12", [](EconomicsBinding& b) { b.rig_id = "12"; }, true},
      {"rig max", [](EconomicsBinding& b) { b.rig_id = "18446744073709551615"; }, true},
      {"epoch 0", [](EconomicsBinding& b) { b.activation_epoch = 0; }, false},
      {"generation 0", [](EconomicsBinding& b) { b.generation = 0; }, false},
      {"129 bytes", [](EconomicsBinding& b) { b.grant_id = std::string(129, 'g'); }, false},
      {"128 bytes", [](EconomicsBinding& b) { b.grant_id = std::string(128, '~'); }, true},
      {"tab", [](EconomicsBinding& b) { b.proof_id = "proof\t1"; }, false},
      {"empty text", [](EconomicsBinding& b) { b.startup_nonce = ""; }, false},
      {"byte above 0x7e", [](EconomicsBinding& b) { b.account_id = "acc\x7f"; }, false},
      {"space allowed", [](EconomicsBinding& b) { b.client_id = "a b"; }, true},
  };
  for (const Case& c : cases) {
    EconomicsBinding b = valid_binding();
    c.change(b);
    auto result = validate_economics_binding(b);
    EXPECT_EQ(result.ok(), c.valid) << c.what;
    if (!result.ok()) {
      EXPECT_EQ(result.error(), core_error::Invalid) << c.what;
    }
  }
}

// Takes one binding through its object form, its written JSON and its array form, expecting an
// equal binding each time, and then damages the object or the array in one place per case.
TEST(EconExchangeBinding, ReadsObjectAndArrayFormsStrictly) {
  const EconomicsBinding b = valid_binding();
  const Json object = economics_binding_to_value(b);
  auto from_object = read_economics_binding(object);
  ASSERT_TRUE(from_object);
  EXPECT_EQ(*from_object, b);

  auto written = write_economics_binding_json(b);
  ASSERT_TRUE(written);
  // rfind with position 0 can match at the start alone, so this is a "starts with" test. Together
  // with the next check it fixes the writer's order, where rig_id comes before generation, unlike
  // the sorted request JSON.
  EXPECT_EQ(written->rfind("{\"account_id\":\"account-17\",\"client_id\":", 0), 0U);
  EXPECT_NE(written->find("\"rig_id\":\"123456\",\"generation\":3,\"proof_id\":\"proof-9\"}"),
            std::string::npos);
  auto reparsed = parse_strict_json(*written);
  ASSERT_TRUE(reparsed);
  EXPECT_EQ(read_economics_binding(*reparsed), b);

  // The array form follows the same field order as the written JSON; swapping two text fields here
  // would give a different binding and not a read error.
  Json array = Json::array({b.account_id, b.client_id, b.session_id, b.activation_epoch,
                            b.startup_nonce, b.grant_id, b.provider, b.rig_id, b.generation,
                            b.proof_id});
  EXPECT_EQ(read_economics_binding(array), b);

  Json extra = object;
  extra["premium_id"] = "x";
  EXPECT_FALSE(read_economics_binding(extra));
  Json missing = object;
  missing.erase("proof_id");
  EXPECT_FALSE(read_economics_binding(missing));
  Json negative = object;
  // A negative number must be refused and not wrapped round to a huge unsigned generation.
  negative["generation"] = -3;
  EXPECT_FALSE(read_economics_binding(negative));
  Json quoted = object;
  // Numbers in quotes are not converted, although "7" has the value of the valid epoch.
  quoted["activation_epoch"] = "7";
  EXPECT_FALSE(read_economics_binding(quoted));
  Json short_array = array;
  short_array.erase(short_array.size() - 1);
  EXPECT_FALSE(read_economics_binding(short_array));
}

// One random source serves all the builds, and its call count at the end must still be zero.
// Arguments therefore have to be checked before the request id is drawn.
TEST(EconExchangeRequest, RefusesBeforeDrawingAnyRandomByte) {
  testing::ScriptedRandom random;
  // The first two bindings are valid in themselves but do not match the client's session id and
  // activation epoch; the third breaks the binding rules.
  EconomicsBinding other_session = valid_binding();
  other_session.session_id = "ffffffffffffffffffffffffffffffff";
  EconomicsBinding other_epoch = valid_binding();
  other_epoch.activation_epoch = 8;
  EconomicsBinding bad = valid_binding();
  bad.rig_id = "0";
  for (const EconomicsBinding& b : {other_session, other_epoch, bad}) {
    auto built = build_economics_get_request(client(), random, kNow, b);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), core_error::Invalid);
  }

  const std::string upper(64, 'A');
  struct Cas {
    std::uint64_t revision;
    std::optional<std::string> reference;
  };
  // Revision and reference go together: 0 needs no reference and a later revision needs one. The
  // last two rows have the pair but not 64 lower-case hex characters.
  for (const Cas& c : {Cas{0, econ_test::kHeadReference}, Cas{3, std::nullopt}, Cas{3, upper},
                       Cas{3, std::string(63, 'a')}}) {
    auto built = build_economics_put_request(client(), random, kNow, valid_binding(), c.revision,
                                             c.reference, econ_test::owner_document());
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), core_error::Invalid);
  }
  EXPECT_EQ(random.calls(), 0U);
}

// A source that fails gives Encoding, and the count of 1 shows that the builder gives up without a
// second draw.
TEST(EconExchangeRequest, FailingRandomSourceIsEncoding) {
  testing::FailingRandom random;
  auto built = build_economics_get_request(client(), random, kNow, valid_binding());
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), core_error::Encoding);
  EXPECT_EQ(random.calls(), 1U);
}

TEST(EconExchangeRequest, GetRequestBytesAreCompactSortedAndSigned) {
  const PendingEconomics record = econ_test::get_record();
  const std::string text = request_text(record);
  // ScriptedRandom draws the bytes 0..23; their base64url text, worked out by hand.
  const std::string expected_prefix =
      "{\"activation_epoch\":7,\"issued_at\":1700000000,\"operation\":\"economics_get\","
      "\"payload\":{\"expected_generation\":3,\"proof_id\":\"proof-9\",\"provider\":"
      "\"miningrigrentals\",\"rig_id\":\"123456\"},\"request_id\":"
      "\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYX\",\"schema_version\":2,\"session_id\":"
      "\"0123456789abcdef0123456789abcdef\",\"signature\":\"";
  ASSERT_EQ(text.rfind(expected_prefix, 0), 0U) << text;
  // An Ed25519 signature is 64 bytes, which is 86 characters of unpadded base64url; the other 2
  // are the closing quote and brace.
  EXPECT_EQ(text.size(), expected_prefix.size() + 86 + 2);
  EXPECT_EQ(text.substr(text.size() - 2), "\"}");
  EXPECT_EQ(text.find_first_of(" \t\r\n"), std::string::npos);

  // All ASCII, so the posted bytes are the canonical JSON the intent covers.
  EXPECT_EQ(record.request_intent, sha256_hex(text));
  EXPECT_TRUE(verify_json_signature(record.request, econ_test::installation_public()).ok());
  EXPECT_EQ(pending_economics_operation(record), "economics_get");
  EXPECT_EQ(pending_economics_request_id(record), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX");
}

TEST(EconExchangeRequest, PutPayloadMembersInByteOrder) {
  const PendingEconomics first = econ_test::put_record(0, std::nullopt);
  const std::string text = request_text(first);
  const auto payload = text.find("\"payload\":{\"economics\":{");
  ASSERT_NE(payload, std::string::npos) << text;
  // Byte order puts min_net_usd_day before minimum_rental_usd, because '_' (0x5f) is less than 'i'
  // (0x69). The closing braces in two of the pieces also fix where the economics and payload
  // objects end.
  const std::vector<std::string> order = {
      "\"electricity_usd_kwh\":\"0.1\"",  "\"fee_fraction\":\"0.03\"",
      "\"fixed_usd_day\":\"1.5\"",        "\"min_net_usd_day\":\"5\"",
      "\"minimum_rental_usd\":\"9\"",     "\"power_watts\":\"1200\"",
      "\"provider_minimum_btc\":\"0.0005\"", "\"revision\":\"owner-usd-economics-v1\"}",
      "\"expected_economics_reference\":null", "\"expected_generation\":3",
      "\"expected_revision\":0",          "\"proof_id\":\"proof-9\"",
      "\"provider\":\"miningrigrentals\"", "\"rig_id\":\"123456\"}",
      "\"request_id\":",                  "\"schema_version\":2"};
  std::size_t at = payload;
  for (const std::string& piece : order) {
    // Searching from the previous hit makes this a test of order: a member that stands earlier
    // than its place in the list is not found.
    const auto found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece;
    at = found;
  }
  auto read = pending_put_payload(first);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->expected_revision, 0U);
  // The JSON null in the request reads back as an empty optional, not as an empty string.
  EXPECT_FALSE(read->expected_economics_reference);
  EXPECT_EQ(read->economics, econ_test::owner_document());

  const PendingEconomics later = econ_test::put_record(4, econ_test::kHeadReference);
  EXPECT_NE(request_text(later).find("\"expected_economics_reference\":\"" +
                                     econ_test::kHeadReference + "\""),
            std::string::npos);
}

TEST(EconExchangeRequest, TwoBuildsDifferInIdAndIntent) {
  // Both builds must share this source. Clock and binding are the same, so the random bytes are
  // what makes the ids differ, and a new script for the second build would draw the same bytes
  // again.
  testing::ScriptedRandom random;
  auto a = build_economics_get_request(client(), random, kNow, valid_binding());
  auto b = build_economics_get_request(client(), random, kNow, valid_binding());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(pending_economics_request_id(*a), pending_economics_request_id(*b));
  EXPECT_NE(a->request_intent, b->request_intent);
}

// Goes straight to sign_economics_request, since the get builder takes no payload. This payload
// also lacks the rig and proof members, so TooLarge shows that the size is judged before the
// payload is compared with the binding.
TEST(EconExchangeRequest, OversizedRequestIsTooLarge) {
  testing::ScriptedRandom random;
  Json payload = Json::object();
  payload["provider"] = "miningrigrentals";
  payload["padding"] = std::string(70'000, 'p');
  auto built = sign_economics_request(client(), random, kNow, valid_binding(),
                                      kEconomicsGetOperation, payload);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), core_error::TooLarge);
}

TEST(EconExchangeRequest, PayloadNotNamingTheBindingIsRefusedBySeal) {
  testing::ScriptedRandom random;
  // Provider, proof and generation match the binding and the rig id alone differs, 999 against
  // 123456.
  GetPayload other{"miningrigrentals", "999", "proof-9", 3};
  auto built = sign_economics_request(client(), random, kNow, valid_binding(),
                                      kEconomicsGetOperation, get_payload_to_value(other));
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), core_error::Invalid);
  auto unknown = sign_economics_request(client(), random, kNow, valid_binding(), "economics_list",
                                        get_payload_to_value(other));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), core_error::Invalid);
}

TEST(EconExchangeSignature, ChecksTheSignatureMember) {
  const Ed25519PublicKey& key = econ_test::installation_public();
  // A nested member is also called signature, so the check meets that name at two levels while the
  // signature to verify is the outer one.
  Json signed_value = econ_test::sign_with(
      Json{{"b", 2}, {"a", "x"}, {"nested", {{"signature", "kept"}}}}, testing::installation_key());
  EXPECT_TRUE(verify_json_signature(signed_value, key).ok());

  // Member order in the text does not matter: the signing bytes are canonical.
  const std::string reordered = "{\"signature\":\"" +
                                signed_value["signature"].get<std::string>() +
                                "\",\"nested\":{\"signature\":\"kept\"},\"b\":2,\"a\":\"x\"}";
  auto parsed = parse_strict_json(reordered);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(verify_json_signature(*parsed, key).ok());

  // The ASSERT inside returns from the lambda and not from the test, so the later cases still run.
  // A wrong type, an absent member, a wrong length and a failed check all give the same error
  // kind.
  auto expect_signature_failure = [&](Json value, const char* what) {
    auto result = verify_json_signature(value, key);
    ASSERT_FALSE(result.ok()) << what;
    EXPECT_EQ(result.error(), core_error::Signature) << what;
  };
  Json number = signed_value;
  number["signature"] = 5;
  expect_signature_failure(number, "number");
  Json absent = signed_value;
  absent.erase("signature");
  expect_signature_failure(absent, "absent");
  Json short_sig = signed_value;
  // 63 bytes encode to valid base64url, so it is the length that fails, one byte short of an
  // Ed25519 signature.
  const std::vector<std::uint8_t> bytes63(63, 1);
  short_sig["signature"] = base64url_encode(bytes63);
  expect_signature_failure(short_sig, "63 bytes");
  Json changed = signed_value;
  changed["b"] = 3;
  expect_signature_failure(changed, "changed member");
  // Signed again by the service key, the value has a well-formed signature that does not belong to
  // the installation key used for checking.
  expect_signature_failure(econ_test::service_signed(signed_value), "other key");

  Json floating = signed_value;
  // The canonical form takes no fractional number, so there are no signing bytes to check. That is
  // reported as Encoding, which keeps it apart from a signature that does not match.
  floating["b"] = 2.5;
  auto unencodable = verify_json_signature(floating, key);
  ASSERT_FALSE(unencodable.ok());
  EXPECT_EQ(unencodable.error(), core_error::Encoding);
}

}  // namespace
}  // namespace bw
