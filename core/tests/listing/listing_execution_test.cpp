/*
 * Tests how a permit reply, a recommendation, a binding and a listing authority are joined into
 * one prepared execution, and how that record is checked, written and read. The helpers assemble
 * parts that agree with each other, and build() runs the builder on them, optionally after one
 * edit to the permit. Later tests take a built execution and alter its members or its text. A
 * thread through all of this is the group of four economics digests, which must be present
 * together or absent together.
 */
#include "core/listing/listing_execution.h"

#include <gtest/gtest.h>

#include <string>

#include "core/listing/listing_digest.h"
#include "core/tests/listing/listing_fixtures.h"
#include "core/tests/protocol/binding_fixture.h"

namespace bw::testing_listing {
namespace {

// Well-formed digests that are the hash of nothing in particular; separate letters keep a swapped
// field from going unnoticed.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');
const std::string kDigestC(64, 'c');

Binding sample_binding() {
  // Filled by position, in the order in which the stored text lists the binding's members, with
  // the currency last. The rig id is text here and must name the same number, 42, as the rig in
  // the sample snapshot.
  return Binding{"acct@example:1",    "client-0123456789ab", "session-0123456789",
                 7,                   "nonce-1",             "grant/1",
                 "miningrigrentals",  "user.1",              "42",
                 3,                   "proof-1",             "premium-1",
                 "context-1",         kDigestA,              kDigestB,
                 "BTC"};
}

// Absent economics are written as null, not left out, because the builder refuses a permit in
// which one of these members is missing.
void set_economics(Json& body, bool present) {
  for (const char* name : {"economics_reference", "effective_settings_digest",
                           "commercial_policy_digest", "fx_reference"}) {
    body[name] = present ? Json(kDigestC) : Json(nullptr);
  }
}

Json recommendation_body(bool economics) {
  Json body = {{"recommendation_id", "recommendation-0123"}, {"typ", "recommendation"}};
  set_economics(body, economics);
  return body;
}

Json permit_body(const Binding& b, const PreparedListingAuthorityV2& authority, bool economics) {
  // Starts from the binding's own members and adds the permit's terms. The authority digest and
  // expiry are taken from the given authority, so an unedited permit agrees with it.
  Json body = binding_test::binding_reply_members(b);
  body.update(Json{{"decision", "permit"},
                   {"uses", 1},
                   {"maximum_provider_posts", 1},
                   {"request_id", "permit-request-0123"},
                   {"request_intent", kDigestA},
                   {"recommendation_id", "recommendation-0123"},
                   {"listing_authority_digest", listing_authority_digest(authority).value()},
                   {"expires_at", authority.authority_until},
                   {"execution_id", "execution:1"},
                   {"permit_id", "permit-0123456789ab"}});
  set_economics(body, economics);
  return body;
}

PricingResult<PreparedListingExecutionV2> build(const ListingOperation& op, bool economics,
                                                Json (*edit)(Json) = nullptr) {
  const auto authority = authority_for(op, sample_snapshot());
  Json permit = permit_body(sample_binding(), authority, economics);
  // The edit comes after the permit is complete and touches nothing else, so a refusal can be
  // traced to that one difference from the other inputs.
  if (edit != nullptr) permit = edit(permit);
  return build_prepared_listing_execution(sample_binding(), "permit-request-0123", kDigestA,
                                          recommendation_body(economics), permit, authority);
}

TEST(ListingExecution, BuiltFromThePermitAndBoundToIt) {
  auto e = build(price_operation(), true);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->protocol, "velmorant.brackenway.listing-execution-authority/v2");
  EXPECT_EQ(e->binding, sample_binding());
  EXPECT_EQ(e->economics_reference, kDigestC);
  EXPECT_EQ(e->execution_id, "execution:1");
  // The permit digest covers the entire reply, so the expected value is computed from a second
  // permit body built from the same inputs.
  EXPECT_EQ(e->permit_digest,
            canonical_value_digest(permit_body(sample_binding(),
                                               authority_for(price_operation(), sample_snapshot()),
                                               true))
                .value());
  EXPECT_EQ(e->recommendation_digest, canonical_value_digest(recommendation_body(true)).value());
  EXPECT_EQ(e->authority_until, 1700000000u);
  EXPECT_TRUE(has_execution_digests(*e));
  // The change for the rig can be taken straight from the execution, and its numeric id
  // corresponds to the binding's text "42".
  auto change = prepare_execution_listing_change(*e);
  ASSERT_TRUE(change.ok());
  EXPECT_EQ(change->rig_id, 42u);

  auto settings = build(settings_operation(), false);
  ASSERT_TRUE(settings.ok());
  EXPECT_FALSE(settings->economics_reference.has_value());
  EXPECT_TRUE(has_execution_digests(*settings));
}

TEST(ListingExecution, BuilderRefusals) {
  // Economics must fit the operation: a settings change that carries them is refused, and so is a
  // price change without them.
  EXPECT_EQ(build(settings_operation(), true).error(), PricingFailure::Mismatch);
  EXPECT_EQ(build(price_operation(), false).error(), PricingFailure::Mismatch);
  // Each edit breaks one tie between the permit and the other inputs. Types count as well as
  // values, so the text "1" does not stand for the number 1, and an expiry of 1700000001 is
  // refused because the authority ends at 1700000000.
  Json (*const edits[])(Json) = {
      [](Json b) { b["decision"] = "deny"; return b; },
      [](Json b) { b["uses"] = 2; return b; },
      [](Json b) { b["maximum_provider_posts"] = "1"; return b; },
      [](Json b) { b["request_id"] = "other-request-0123"; return b; },
      [](Json b) { b["recommendation_id"] = "recommendation-9999"; return b; },
      [](Json b) { b["generation"] = 4; return b; },
      [](Json b) { b["rig_id"] = "43"; return b; },
      [](Json b) { b["listing_authority_digest"] = std::string(64, '0'); return b; },
      [](Json b) { b["expires_at"] = 1700000001; return b; },
      [](Json b) { b["fx_reference"] = std::string(64, 'd'); return b; },  // differs from the recommendation
      [](Json b) { b.erase("fx_reference"); return b; },                   // absence is not allowed
      [](Json b) { b["fx_reference"] = nullptr; return b; },               // three of four
      [](Json b) { b.erase("execution_id"); return b; },
  };
  // The edits have no names, so the printed index, counted from 0, tells which one failed.
  for (std::size_t i = 0; i < std::size(edits); ++i) {
    auto e = build(price_operation(), true, edits[i]);
    ASSERT_FALSE(e.ok()) << i;
    EXPECT_EQ(e.error(), PricingFailure::Mismatch) << i;
  }
  // grant_id is copied, never compared with the permit.
  EXPECT_TRUE(build(price_operation(), true, [](Json b) {
                b["grant_id"] = "another";
                return b;
              }).ok());
}

TEST(ListingExecution, WritesAndReadsBackByteForByte) {
  for (const auto& e : {build(price_operation(), true).value(),
                        build(settings_operation(), false).value()}) {
    auto text = encode_prepared_listing_execution(e);
    ASSERT_TRUE(text.ok());
    auto decoded = decode_prepared_listing_execution(*text);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, e);
    EXPECT_EQ(encode_prepared_listing_execution(*decoded).value(), *text);
    // Unlike the permit, the stored text leaves the economics members out when they have no value.
    EXPECT_EQ(text->find("economics_reference") != std::string::npos,
              e.economics_reference.has_value());
  }
  const auto e = build(settings_operation(), false).value();
  const std::string text = encode_prepared_listing_execution(e).value();
  std::string with_null = text;
  // An explicit null reads the same as a missing member, so the decoded record equals the
  // original.
  with_null.insert(with_null.size() - 1, R"(,"economics_reference":null)");
  EXPECT_EQ(decode_prepared_listing_execution(with_null).value(), e);
  std::string one_of_four = text;
  // One digest without its three companions is readable JSON that breaks a rule of the record,
  // hence Mismatch and not Malformed.
  one_of_four.insert(one_of_four.size() - 1, ",\"economics_reference\":\"" + kDigestC + "\"");
  EXPECT_EQ(decode_prepared_listing_execution(one_of_four).error(), PricingFailure::Mismatch);
  std::string unknown = text;
  unknown.insert(unknown.size() - 1, R"(,"note":1)");
  EXPECT_EQ(decode_prepared_listing_execution(unknown).error(), PricingFailure::Malformed);
  std::string repeated = text;
  // The repeated generation has the same value as the first, and the text is refused all the same:
  // repetition itself is the fault, not a conflict.
  repeated.insert(repeated.size() - 1, R"(,"generation":3)");
  EXPECT_EQ(decode_prepared_listing_execution(repeated).error(), PricingFailure::Malformed);
  EXPECT_EQ(decode_prepared_listing_execution(text + ",").error(), PricingFailure::Malformed);
  // Trailing newlines count toward the size, so the padded text sits exactly on the limit and one
  // more space exceeds it.
  const std::string padded = text + std::string(kMaxListingRecordBytes - text.size(), '\n');
  EXPECT_TRUE(decode_prepared_listing_execution(padded).ok());
  EXPECT_EQ(decode_prepared_listing_execution(padded + " ").error(), PricingFailure::TooLarge);
}

// The stored text keeps its member order: the binding's members, with the
// four economics references between the policy digest and the currency.
TEST(ListingExecution, WritesItsMembersInTheStoredOrder) {
  const std::string text = encode_prepared_listing_execution(build(price_operation(), true).value()).value();
  const char* const order[] = {
      "protocol",          "account_id",          "client_id",           "session_id",
      "activation_epoch",  "startup_nonce",       "grant_id",            "provider",
      "provider_userid",   "rig_id",              "generation",          "proof_id",
      "premium_id",        "context_id",          "observation_digest",  "policy_digest",
      "economics_reference", "effective_settings_digest", "commercial_policy_digest", "fx_reference",
      "currency",          "execution_id",        "permit_id",           "recommendation_id",
      "permit_request_id", "permit_request_intent", "permit_digest",     "recommendation_digest",
      "listing_authority", "listing_authority_digest", "authority_until"};
  EXPECT_TRUE(text.starts_with(R"({"protocol":)"));
  // Each search starts after the previous match, so a member written too early is not found from
  // there and the test stops with its name.
  std::size_t at = 0;
  for (const char* name : order) {
    const std::size_t found = text.find("\"" + std::string(name) + "\":", at);
    ASSERT_NE(found, std::string::npos) << name;
    // A comma or an opening brace before the quote shows that the match begins a member.
    EXPECT_TRUE(text[found - 1] == ',' || text[found - 1] == '{') << name;
    at = found + 1;
  }
}

TEST(ListingExecution, EncodedSizeLimit) {
  // Valid texts stay far below the limit; a long (valid) execution id shows it.
  auto e = build(price_operation(), true).value();
  const std::size_t base = encode_prepared_listing_execution(e).value().size();
  EXPECT_LT(base, kMaxListingRecordBytes);
  // An execution id of 128 characters is still accepted and leaves the text within the limit.
  e.execution_id = std::string(128, 'x');
  EXPECT_TRUE(encode_prepared_listing_execution(e).ok());
}

// Each row changes a copy of a valid price execution and states whether it still passes; every
// refusal here must be Mismatch.
TEST(ListingExecution, CheckRules) {
  const auto valid = build(price_operation(), true).value();
  struct Case {
    const char* what;
    void (*mutate)(PreparedListingExecutionV2&);
    bool ok;
  };
  // Rig ids are compared as numbers, so "0042" passes as 42. The overflow row is 2^64 + 42, which
  // would wrap around to 42 if the parser did not detect it. In the row that moves both deadlines,
  // they still agree with each other, but the stored digest no longer fits the changed authority.
  const Case cases[] = {
      {"client id 15", [](auto& e) { e.binding.client_id = std::string(15, 'c'); }, false},
      {"client id 16", [](auto& e) { e.binding.client_id = std::string(16, 'c'); }, true},
      {"client id with colon", [](auto& e) { e.binding.client_id = "client:0123456789ab"; }, false},
      {"account with at and colon", [](auto& e) { e.binding.account_id = "a@b:c"; }, true},
      {"rig id with leading zeros", [](auto& e) { e.binding.rig_id = "0042"; }, true},
      {"rig id other number", [](auto& e) { e.binding.rig_id = "43"; }, false},
      {"rig id letter", [](auto& e) { e.binding.rig_id = "4a"; }, false},
      {"rig id overflow", [](auto& e) { e.binding.rig_id = "18446744073709551658"; }, false},
      {"currency other", [](auto& e) { e.binding.currency = "LTC"; }, false},
      {"until one off", [](auto& e) { e.authority_until += 1; }, false},
      {"authority changed", [](auto& e) { e.listing_authority.authority_until += 1; e.authority_until += 1; },
       false},
      {"two economics digests", [](auto& e) { e.fx_reference.reset(); e.commercial_policy_digest.reset(); },
       false},
      {"no economics digests",
       [](auto& e) {
         // With all four gone the record passes this check, although the builder would not produce
         // a price execution in that form.
         e.economics_reference.reset();
         e.effective_settings_digest.reset();
         e.commercial_policy_digest.reset();
         e.fx_reference.reset();
       },
       true},
      {"protocol", [](auto& e) { e.protocol = "velmorant.brackenway.listing-execution-authority/v1"; },
       false},
      {"epoch 0", [](auto& e) { e.binding.activation_epoch = 0; }, false},
      {"upper digest", [](auto& e) { e.permit_digest = std::string(64, 'A'); }, false},
  };
  for (const auto& c : cases) {
    auto e = valid;
    c.mutate(e);
    auto verdict = is_valid_prepared_listing_execution(e);
    EXPECT_EQ(verdict.ok(), c.ok) << c.what;
    if (!verdict.ok()) {
      EXPECT_EQ(verdict.error(), PricingFailure::Mismatch) << c.what;
    }
  }
  // The same record that passes the validity check with no economics must fail here, because a
  // price change needs them. A settings execution without them passes, as the first test shows, so
  // callers cannot let one check stand for the other.
  auto without = valid;
  without.economics_reference.reset();
  without.effective_settings_digest.reset();
  without.commercial_policy_digest.reset();
  without.fx_reference.reset();
  EXPECT_FALSE(has_execution_digests(without));
}

}  // namespace
}  // namespace bw::testing_listing
