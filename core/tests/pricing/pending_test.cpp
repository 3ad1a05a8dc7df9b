/*
 * Tests the stored text of a pending record, its signing bytes and the accessors that read the
 * request inside it. Two encodings must be kept apart: the stored text has a fixed member order
 * for the record and its binding, while the signing bytes sort names throughout and leave out the
 * record's signature. The fixed record has made-up signatures, which works because writing and
 * reading text does not verify them.
 */
#include "core/pricing/pending.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json_values.h"
#include "core/pricing/pending_memo.h"
#include "core/tests/pricing/pending_fixture.h"

namespace bw::pending_test {
namespace {

// The binding in its stored member order, which is not alphabetical. Tests embed this text
// directly, so it must agree with valid_binding value for value.
const char* const kBindingText =
    R"({"account_id":"account-1","client_id":"client-1",)"
    R"("session_id":"0123456789abcdef0123456789abcdef","activation_epoch":7,)"
    R"("startup_nonce":"nonce-1","grant_id":"grant-1","provider":"miningrigrentals",)"
    R"("provider_userid":"42","rig_id":"123","generation":7,"proof_id":"proof-1",)"
    R"("premium_id":"premium-1","context_id":"context-1",)"
    R"("observation_digest":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
    R"("policy_digest":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",)"
    R"("currency":"BTC"})";

// A record with fixed members, its signature not a real one.
Pending fixed_record() {
  Pending record;
  record.binding = valid_binding();
  // Built in envelope order; written in byte order of names.
  record.request = Json::object();
  record.request["schema_version"] = 2;
  record.request["protocol"] = kPricingProtocol;
  record.request["session_id"] = "s";
  // One character for each escaping case: two-byte UTF-8, a control character, DEL and a newline.
  // The list is unsorted to show that arrays keep their order while names are sorted.
  record.request["payload"] = Json{{"note", "caf\xC3\xA9\x1f\x7f\n"}, {"list", {3, 1, 2}}};
  record.request["signature"] = "inner";
  record.expected = Json{{"b", true}, {"a", nullptr}};
  record.signature = "outer";
  return record;
}

// Compares member by member, so a failure names the part that differs.
void expect_same_record(const Pending& a, const Pending& b) {
  EXPECT_TRUE(a.binding == b.binding);
  EXPECT_TRUE(json_equal(a.request, b.request));
  EXPECT_TRUE(json_equal(a.expected, b.expected));
  EXPECT_EQ(a.listing_protocol, b.listing_protocol);
  EXPECT_EQ(a.signature, b.signature);
}

TEST(PendingText, WritesTheStoredFormExactly) {
  Pending record = fixed_record();
  const std::string request_text =
      "{\"payload\":{\"list\":[3,1,2],\"note\":\"caf\xC3\xA9\\u001f\x7f\\n\"},"
      "\"protocol\":\"brackenway-control-pricing-v2\",\"schema_version\":2,"
      "\"session_id\":\"s\",\"signature\":\"inner\"}";
  const std::string expected_text = std::string("{\"binding\":") + kBindingText +
                                    ",\"request\":" + request_text +
                                    ",\"expected\":{\"a\":null,\"b\":true},\"signature\":\"outer\"}";
  auto text = encode_pending_pricing_record(record);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, expected_text);

  // When set, the member is written between expected and signature; when unset it is left out
  // altogether, as the exact text above shows.
  record.listing_protocol = std::string(kListingUpdateProtocol);
  text = encode_pending_pricing_record(record);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find(",\"listing_protocol\":\"velmorant.brackenway.listing-update/v2\","
                       "\"signature\":\"outer\"}"),
            std::string::npos);
}

TEST(PendingText, ReadsBackMemberForMemberAndWritesTheSameBytes) {
  // Runs with and without listing_protocol, because the optional member changes the text.
  for (bool listing : {false, true}) {
    Pending record = fixed_record();
    if (listing) record.listing_protocol = std::string(kListingUpdateProtocol);
    auto text = write_pending_text(record);
    ASSERT_TRUE(text.ok());
    auto read = read_pending_text(*text);
    ASSERT_TRUE(read.ok());
    expect_same_record(*read, record);
    auto again = write_pending_text(*read);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *text);
  }
}

TEST(PendingText, ReadsAnyMemberOrderAndWhiteSpace) {
  // A null listing_protocol reads as absent. Writing the record again drops it and restores the
  // fixed order, so reading accepts more forms than writing produces.
  const std::string text = std::string(" \t{\"signature\":\"outer\",\"listing_protocol\":null,") +
                           "\"expected\":{},\"request\":{\"a\":1},\n\"binding\":" + kBindingText +
                           "}\r\n ";
  auto read = read_pending_text(text);
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->listing_protocol.has_value());
  auto written = write_pending_text(*read);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, std::string("{\"binding\":") + kBindingText +
                          ",\"request\":{\"a\":1},\"expected\":{},\"signature\":\"outer\"}");
}

TEST(PendingText, RefusesTextsOutOfForm) {
  const std::string binding = kBindingText;
  const std::string tail = ",\"request\":{},\"expected\":{},\"signature\":\"s\"}";
  std::string no_currency = binding;
  // 17 is the length of the removed member with its leading comma: 1 + 10 + 1 + 5.
  no_currency.replace(no_currency.find(",\"currency\":\"BTC\""), 17, "");
  std::string extra_binding = binding;
  // Inserted before the closing brace, so the binding stays valid JSON and fails only for the
  // unknown member.
  extra_binding.insert(extra_binding.size() - 1, ",\"note\":\"\"");
  // Covers missing, unknown, repeated and wrongly typed members, a trailing comma, text after the
  // object, a top level that is not an object, and empty input. They share one error, so callers
  // cannot tell these faults apart.
  const std::string cases[] = {
      "{\"binding\":" + no_currency + tail,
      "{\"binding\":" + extra_binding + tail,
      "{\"binding\":" + binding + ",\"note\":1" + tail,
      "{\"binding\":" + binding + ",\"request\":{},\"expected\":{},\"signature\":\"s\",}",
      "{\"binding\":" + binding + tail + "{}",
      "{\"binding\":" + binding + ",\"request\":{},\"signature\":\"s\"}",
      "{\"binding\":" + binding + ",\"request\":{},\"expected\":{},\"signature\":5}",
      "{\"binding\":" + binding + ",\"listing_protocol\":7" + tail,
      "{\"binding\":" + binding + ",\"request\":{}" + tail,
      "[]",
      "",
  };
  for (const std::string& text : cases) {
    auto read = read_pending_text(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error(), PricingFailure::Malformed) << text;
  }
}

TEST(PendingText, RefusesNestingBeyondTheLimit) {
  auto nested = [](std::size_t levels) {
    // The outer object and `expected` count as two levels.
    std::string inner(levels - 2, '[');
    // For 127 levels this gives 125 nested arrays, the deepest accepted; one more is refused. A
    // value below 2 would wrap the unsigned subtraction.
    inner += std::string(levels - 2, ']');
    return std::string("{\"binding\":") + kBindingText + ",\"request\":{},\"expected\":" +
           "{\"x\":" + inner + "},\"signature\":\"s\"}";
  };
  EXPECT_TRUE(read_pending_text(nested(127)).ok());
  EXPECT_FALSE(read_pending_text(nested(128)).ok());
}

TEST(PendingSigningBytes, AreTheSameWithAndWithoutSignature) {
  Pending record = fixed_record();
  auto with = pending_signing_bytes(record);
  // A record must give the same bytes before it is signed and after, or its signature could never
  // verify.
  record.signature.clear();
  auto cleared = pending_signing_bytes(record);
  ASSERT_TRUE(with.ok());
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(*with, *cleared);
  // The request's own signature stays covered; the record's is gone.
  EXPECT_NE(with->find("\"signature\":\"inner\""), std::string::npos);
  EXPECT_EQ(with->find("outer"), std::string::npos);
  // activation_epoch follows account_id here, where the stored text has client_id: the signing
  // bytes sort the binding's names too.
  EXPECT_EQ(with->rfind("{\"binding\":{\"account_id\":\"account-1\",\"activation_epoch\":7,", 0),
            0u);
}

TEST(PendingEncode, AcceptsExactlyTheLimit) {
  Pending record = fixed_record();
  record.expected = Json{{"pad", ""}};
  // Measures the text with an empty pad. The letter x needs no escaping, so each one adds exactly
  // one byte and the total can be set to the limit precisely.
  const std::size_t base = text_of(record).size();
  record.expected["pad"] = std::string(kMaxPendingTextBytes - base, 'x');
  auto at_limit = encode_pending_pricing_record(record);
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(at_limit->size(), kMaxPendingTextBytes);
  // One byte over the limit is refused as TooLarge, not as Malformed.
  record.expected["pad"] = std::string(kMaxPendingTextBytes - base + 1, 'x');
  auto over = encode_pending_pricing_record(record);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), PricingFailure::TooLarge);
}

TEST(PendingAccessors, ReadTheHeldRequest) {
  Pending record = fixed_record();
  // A missing member reads as an empty string, not as an error, so callers must treat empty as
  // absent.
  EXPECT_EQ(pending_request_id(record), "");
  EXPECT_EQ(pending_operation(record), "");
  EXPECT_EQ(pending_request_protocol(record), std::optional<std::string_view>(kPricingProtocol));
  // A protocol that is not a string counts as no protocol at all.
  record.request["protocol"] = 5;
  EXPECT_FALSE(pending_request_protocol(record).has_value());

  record.request["operation"] = "pricing_challenge";
  record.request["request_id"] = kRequestId;
  record.request["payload"] = Json{{"execution_id", "execution-1"}};
  EXPECT_EQ(pending_request_id(record), kRequestId);
  EXPECT_EQ(pending_operation(record), "pricing_challenge");
  // The payload has an execution id, but the accessor reports it only for pricing_permit. Changing
  // just the operation makes the same value appear.
  EXPECT_FALSE(pending_permit_execution_id(record).has_value());
  record.request["operation"] = "pricing_permit";
  EXPECT_EQ(pending_permit_execution_id(record), std::optional<std::string_view>("execution-1"));
  // A numeric id is not converted to text; it reads as absent.
  record.request["payload"]["execution_id"] = 1;
  EXPECT_FALSE(pending_permit_execution_id(record).has_value());
}

TEST(PendingAccessors, RequestDigestCoversTheRequestWithoutSignature) {
  Pending record;
  // The hashed text is {"a":"x","b":1}: names sorted and the signature dropped.
  record.request = Json{{"b", 1}, {"a", "x"}, {"signature", "sig"}};
  auto digest = pending_request_digest(record);
  ASSERT_TRUE(digest.ok());
  // python3 -c 'import hashlib;print(hashlib.sha256(b"{\"a\":\"x\",\"b\":1}").hexdigest())'
  EXPECT_EQ(*digest, "cdab067e9f3beb32d1252cfd63e492592fecbf591b0d08cadb24bb17f3864246");
  // The canonical form does not take a fractional number, so the digest fails instead of hashing
  // an ambiguous text.
  record.request["f"] = 1.5;
  auto failed = pending_request_digest(record);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), PricingFailure::Malformed);
}

}  // namespace
}  // namespace bw::pending_test
