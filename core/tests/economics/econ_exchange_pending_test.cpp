// The pending economics record: stored form, seal, invariants, the
// sendable window and the accessors.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <limits>
#include <string>

#include "core/economics/economics_request.h"
#include "core/economics/pending_economics.h"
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

using econ_test::installation_public;
using econ_test::kNow;

std::string encoded(const PendingEconomics& record) {
  auto text = encode_pending_economics(record);
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : std::string();
}

// Recomputes bytes, intent and seal around the record's request, as the
// installation would, so that only the content rules can refuse it.
PendingEconomics reseal(PendingEconomics record, bool keep_bytes = false) {
  if (!keep_bytes) {
    auto bytes = compact_json(record.request);
    EXPECT_TRUE(bytes.ok());
    record.request_bytes = base64url_encode(bytes_of(bytes.ok() ? *bytes : std::string()));
  }
  auto intent = json_value_digest(record.request);
  EXPECT_TRUE(intent.ok());
  record.request_intent = intent.ok() ? *intent : std::string();
  auto seal = pending_economics_signing_bytes(record);
  EXPECT_TRUE(seal.ok());
  record.signature =
      encode_signature_text(testing::installation_key().sign(seal.ok() ? *seal : std::string()));
  return record;
}

// The same around a changed request that the installation signed again.
PendingEconomics resealed(PendingEconomics record, const std::function<void(Json&)>& change,
                          bool keep_bytes = false) {
  change(record.request);
  record.request = econ_test::sign_with(record.request, testing::installation_key());
  return reseal(std::move(record), keep_bytes);
}

void expect_failure(const CoreStatus& status, CoreError kind, const char* what) {
  ASSERT_FALSE(status.ok()) << what;
  EXPECT_EQ(status.error(), kind) << what;
}

TEST(EconExchangePending, RoundTripsThroughTheStoredForm) {
  for (const PendingEconomics& record :
       {econ_test::get_record(), econ_test::put_record(), econ_test::put_record(0, std::nullopt)}) {
    const std::string text = encoded(record);
    EXPECT_EQ(text.rfind("{\"binding\":{\"account_id\":", 0), 0U);
    EXPECT_NE(text.find("},\"request\":{\"activation_epoch\":"), std::string::npos);
    EXPECT_NE(text.find(",\"request_bytes\":\""), std::string::npos);
    auto decoded = decode_pending_economics(text, installation_public());
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, record);

    auto other_key = decode_pending_economics(text, testing::service_key().public_key());
    ASSERT_FALSE(other_key.ok());
    EXPECT_EQ(other_key.error(), core_error::Signature);
  }
}

TEST(EconExchangePending, ArrayFormAndSixthMember) {
  const PendingEconomics record = econ_test::get_record();
  auto value = pending_economics_to_value(record);
  ASSERT_TRUE(value.ok());
  Json array = Json::array({(*value)["binding"], (*value)["request"], (*value)["request_bytes"],
                            (*value)["request_intent"], (*value)["signature"]});
  auto from_array = decode_pending_economics(array.dump(), installation_public());
  ASSERT_TRUE(from_array.ok());
  EXPECT_EQ(*from_array, record);

  Json sixth = *value;
  sixth["note"] = "x";
  auto refused = decode_pending_economics(sixth.dump(), installation_public());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), core_error::Encoding);

  Json binding_as_text = *value;
  binding_as_text["request_intent"] = 5;
  auto wrong_type = decode_pending_economics(binding_as_text.dump(), installation_public());
  ASSERT_FALSE(wrong_type.ok());
  EXPECT_EQ(wrong_type.error(), core_error::Encoding);
}

TEST(EconExchangePending, ChangedStoredRecordIsRefused) {
  const PendingEconomics record = econ_test::put_record();
  const std::string text = encoded(record);

  // One character of request_bytes: the seal no longer verifies.
  const auto at = text.find("\"request_bytes\":\"") + 17 + 10;
  std::string changed = text;
  changed[at] = changed[at] == 'A' ? 'B' : 'A';
  auto changed_bytes = decode_pending_economics(changed, installation_public());
  ASSERT_FALSE(changed_bytes.ok());
  EXPECT_EQ(changed_bytes.error(), core_error::Signature);

  // Upper-case intent: refused by its form before the seal is looked at.
  PendingEconomics upper = record;
  for (char& c : upper.request_intent) c = static_cast<char>(std::toupper(c));
  auto upper_text = encode_pending_economics(upper);
  ASSERT_TRUE(upper_text.ok());
  auto upper_decoded = decode_pending_economics(*upper_text, installation_public());
  ASSERT_FALSE(upper_decoded.ok());
  EXPECT_EQ(upper_decoded.error(), core_error::Invalid);

  // A changed binding keeps a valid form but breaks the seal.
  PendingEconomics rebound = record;
  rebound.binding.grant_id = "grant-43";
  expect_failure(verify_pending_economics(rebound, installation_public()), core_error::Signature,
                 "binding");
  PendingEconomics unbound = record;
  unbound.binding.provider = "other";
  expect_failure(verify_pending_economics(unbound, installation_public()), core_error::Invalid,
                 "invalid binding");
}

TEST(EconExchangePending, SizeBoundOfTheStoredForm) {
  const std::string oversized(65'537, 'x');
  auto refused = decode_pending_economics(oversized, installation_public());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), core_error::TooLarge);

  // The bound itself is allowed: a valid record padded to exactly 65,536 bytes.
  const PendingEconomics record = econ_test::get_record();
  std::string padded = encoded(record);
  padded.resize(65'536, ' ');
  auto accepted = decode_pending_economics(padded, installation_public());
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(*accepted, record);
  padded.push_back(' ');
  auto over = decode_pending_economics(padded, installation_public());
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), core_error::TooLarge);

  PendingEconomics big = record;
  big.request_bytes = std::string(65'600, 'A');
  auto encode_big = encode_pending_economics(big);
  ASSERT_FALSE(encode_big.ok());
  EXPECT_EQ(encode_big.error(), core_error::TooLarge);
}

TEST(EconExchangePending, ContentRulesBehindAValidSeal) {
  const PendingEconomics get = econ_test::get_record();
  const PendingEconomics put = econ_test::put_record();
  struct Case {
    const char* what;
    const PendingEconomics* base;
    std::function<void(Json&)> change;
    CoreError kind;
  };
  const std::vector<Case> cases = {
      {"schema 3", &get, [](Json& r) { r["schema_version"] = 3; }, core_error::Invalid},
      {"session", &get, [](Json& r) { r["session_id"] = "ffffffffffffffffffffffffffffffff"; },
       core_error::Invalid},
      {"epoch", &get, [](Json& r) { r["activation_epoch"] = 8; }, core_error::Invalid},
      {"request id short", &get, [](Json& r) { r["request_id"] = "short"; }, core_error::Invalid},
      {"operation", &get, [](Json& r) { r["operation"] = "economics_delete"; },
       core_error::Invalid},
      {"extra envelope member", &get, [](Json& r) { r["protocol"] = "x"; }, core_error::Invalid},
      {"get rig", &get, [](Json& r) { r["payload"]["rig_id"] = "999"; }, core_error::Invalid},
      {"get generation", &get, [](Json& r) { r["payload"]["expected_generation"] = 4; },
       core_error::Invalid},
      {"get extra member", &get, [](Json& r) { r["payload"]["expected_revision"] = 0; },
       core_error::Invalid},
      {"put proof", &put, [](Json& r) { r["payload"]["proof_id"] = "proof-1"; },
       core_error::Invalid},
      {"put reference without revision", &put,
       [](Json& r) { r["payload"]["expected_revision"] = 0; }, core_error::Invalid},
      {"put revision without reference", &put,
       [](Json& r) { r["payload"]["expected_economics_reference"] = nullptr; },
       core_error::Invalid},
      {"put upper reference", &put,
       [](Json& r) { r["payload"]["expected_economics_reference"] = std::string(64, 'A'); },
       core_error::Invalid},
      {"put bad economics", &put,
       [](Json& r) { r["payload"]["economics"]["power_watts"] = "0"; }, core_error::Invalid},
  };
  for (const Case& c : cases) {
    const PendingEconomics record = resealed(*c.base, c.change);
    expect_failure(verify_pending_economics(record, installation_public()), c.kind, c.what);
  }

  // An absent reference reads as none: with revision 0 that is a valid put.
  const PendingEconomics absent = resealed(put, [](Json& r) {
    r["payload"].erase("expected_economics_reference");
    r["payload"]["expected_revision"] = 0;
  });
  EXPECT_TRUE(verify_pending_economics(absent, installation_public()).ok());

  // Request bytes that are not the request: resealed around the old bytes.
  const PendingEconomics stale = resealed(get, [](Json& r) { r["issued_at"] = kNow + 1; }, true);
  expect_failure(verify_pending_economics(stale, installation_public()), core_error::Invalid,
                 "stale bytes");
  // The request signed by another key under a valid seal.
  PendingEconomics foreign = get;
  foreign.request = econ_test::service_signed(foreign.request);
  foreign = reseal(std::move(foreign));
  expect_failure(verify_pending_economics(foreign, installation_public()), core_error::Signature,
                 "foreign request");
  // Bytes that are not base64url, or decode past the bound, under a valid seal.
  PendingEconomics undecodable = get;
  undecodable.request_bytes += "=";
  expect_failure(verify_pending_economics(reseal(undecodable, true), installation_public()),
                 core_error::Encoding, "undecodable bytes");
  PendingEconomics oversized = get;
  const std::string spaces(65'537, ' ');
  oversized.request_bytes = base64url_encode(bytes_of(spaces));
  expect_failure(verify_pending_economics(reseal(oversized, true), installation_public()),
                 core_error::Invalid, "oversized bytes");
}

TEST(EconExchangePending, SendableWindow) {
  const std::uint64_t issued = kNow;
  const PendingEconomics record = econ_test::get_record(issued);
  const InstallationSigner& client = econ_test::client();
  EXPECT_TRUE(is_pending_economics_sendable(record, client, issued + 60));
  EXPECT_TRUE(is_pending_economics_sendable(record, client, issued - 5));
  EXPECT_TRUE(is_pending_economics_sendable(record, client, issued));
  EXPECT_FALSE(is_pending_economics_sendable(record, client, issued + 61));
  EXPECT_FALSE(is_pending_economics_sendable(record, client, issued - 6));

  auto other_session = bind_installation_signer(
      testing::installation_key(), "ffffffffffffffffffffffffffffffff", testing::kTestActivationEpoch);
  auto other_epoch = bind_installation_signer(testing::installation_key(),
                                              testing::kTestSessionId, 8);
  ASSERT_TRUE(other_session.ok() && other_epoch.ok());
  EXPECT_FALSE(is_pending_economics_sendable(record, *other_session, issued));
  EXPECT_FALSE(is_pending_economics_sendable(record, *other_epoch, issued));

  PendingEconomics tampered = record;
  tampered.request_intent[0] = tampered.request_intent[0] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(is_pending_economics_sendable(tampered, client, issued));

  // Ends of the u64 range: the lower end stops at 0, the upper does not wrap.
  const PendingEconomics early = econ_test::get_record(0);
  EXPECT_TRUE(is_pending_economics_sendable(early, client, 59));
  EXPECT_TRUE(is_pending_economics_sendable(early, client, 60));
  EXPECT_FALSE(is_pending_economics_sendable(early, client, 61));
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const PendingEconomics late = econ_test::get_record(max);
  EXPECT_TRUE(is_pending_economics_sendable(late, client, max - 5));
  EXPECT_TRUE(is_pending_economics_sendable(late, client, max));
  EXPECT_FALSE(is_pending_economics_sendable(late, client, max - 6));
}

TEST(EconExchangePending, Accessors) {
  const PendingEconomics get = econ_test::get_record();
  const PendingEconomics put = econ_test::put_record();
  EXPECT_EQ(pending_economics_operation(put), "economics_put");
  EXPECT_FALSE(pending_owner_economics(get));
  auto document = pending_owner_economics(put);
  ASSERT_TRUE(document);
  EXPECT_EQ(*document, econ_test::owner_document());

  auto bytes = pending_economics_request_bytes(get);
  ASSERT_TRUE(bytes.ok());
  auto parsed = parse_strict_json(std::string(bytes->begin(), bytes->end()));
  ASSERT_TRUE(parsed);
  auto left = canonical_json_bytes(*parsed);
  auto right = canonical_json_bytes(get.request);
  ASSERT_TRUE(left.ok() && right.ok());
  EXPECT_EQ(*left, *right);

  PendingEconomics broken = get;
  broken.request_bytes = "ab=c";
  auto undecodable = pending_economics_request_bytes(broken);
  ASSERT_FALSE(undecodable.ok());
  EXPECT_EQ(undecodable.error(), core_error::Encoding);
  // "____" is FF FF FF; U+00BF twice in its place is no base64url text.
  broken.request_bytes = "\xC2\xBF\xC2\xBF";
  auto high_bytes = pending_economics_request_bytes(broken);
  ASSERT_FALSE(high_bytes.ok());
  EXPECT_EQ(high_bytes.error(), core_error::Encoding);

  PendingEconomics no_id = get;
  no_id.request.erase("request_id");
  EXPECT_EQ(pending_economics_request_id(no_id), "");
  no_id.request["request_id"] = 12;
  EXPECT_EQ(pending_economics_request_id(no_id), "");
  no_id.request = Json::array();
  EXPECT_EQ(pending_economics_operation(no_id), "");

  // The seal covers everything but its own text.
  PendingEconomics unsigned_copy = get;
  unsigned_copy.signature.clear();
  EXPECT_EQ(pending_economics_signing_bytes(unsigned_copy).value(),
            pending_economics_signing_bytes(get).value());
}

}  // namespace
}  // namespace bw
