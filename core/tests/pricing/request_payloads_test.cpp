/*
 * Tests the shape rules for request payloads, economics references and permit expectations. Most
 * cases copy a valid document from the shared fixture, change one thing and expect a refusal, so a
 * failure points at one rule. The economics tests tell a missing reference apart from a broken
 * one, and the permit tests use the same four members to separate the new form of an expectation
 * from the legacy form.
 */
#include "core/pricing/request_payloads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/pricing/pricing_fixture.h"

namespace bw::pricing_test {
namespace {

TEST(PricingRequestPayload, ChallengeHasEightOrTenMembersAndAValidPolicy) {
  Json payload = challenge_payload(test_binding());
  EXPECT_TRUE(is_valid_pricing_request_payload("pricing_challenge", payload));
  // The seven values beside the policy are not examined here.
  Json odd_values = payload;
  odd_values["rig_id"] = 5;
  odd_values["generation"] = "seven";
  EXPECT_TRUE(is_valid_pricing_request_payload("pricing_challenge", odd_values));

  // One member beyond the eight is refused, though the added digest is well formed.
  Json nine = payload;
  nine["cohort_digest"] = kDigestA;
  EXPECT_FALSE(is_valid_pricing_request_payload("pricing_challenge", nine));
  Json bad_policy = payload;
  bad_policy["policy"] = test_policy("0");
  EXPECT_FALSE(is_valid_pricing_request_payload("pricing_challenge", bad_policy));
  // Operation names are compared exactly; a trailing space makes this one unknown.
  EXPECT_FALSE(is_valid_pricing_request_payload("pricing_challenge ", payload));
  EXPECT_FALSE(is_valid_pricing_request_payload("pricing_claim", payload));
  EXPECT_FALSE(is_valid_pricing_request_payload("pricing_challenge", Json::array()));
}

TEST(PricingRequestPayload, RecommendPermitAndRecoverRules) {
  EXPECT_TRUE(is_valid_pricing_request_payload("pricing_recommend", {{"challenge_id", kChallengeId}}));
  // An id of 15 characters is too short; kChallengeId with its 20 passes above.
  EXPECT_FALSE(is_valid_pricing_request_payload("pricing_recommend",
                                                {{"challenge_id", std::string(15, 'c')}}));
  EXPECT_FALSE(is_valid_pricing_request_payload(
      "pricing_recommend", {{"challenge_id", kChallengeId}, {"note", "x"}}));

  const Json permit = permit_payload();
  EXPECT_TRUE(is_valid_pricing_request_payload("pricing_permit", permit));
  Json upper = permit;
  upper["item_digest"] = std::string(64, 'A');
  EXPECT_FALSE(is_valid_pricing_request_payload("pricing_permit", upper));
  Json short_execution = permit;
  short_execution["execution_id"] = std::string(15, 'e');
  EXPECT_FALSE(is_valid_pricing_request_payload("pricing_permit", short_execution));
  Json dotted = permit;
  // At 22 characters the id is long enough, so the dot is what refuses it.
  dotted["recommendation_id"] = "recommendation.0123456";
  EXPECT_FALSE(is_valid_pricing_request_payload("pricing_permit", dotted));

  const Json recover = {{"original_request_id", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX"},
                        {"original_intent", kDigestA}};
  EXPECT_TRUE(is_valid_pricing_request_payload("pricing_recover", recover));
  Json with_original = recover;
  // The carried record must be an object but its content is not looked at here, so an empty one
  // passes and an array does not. A third member under another name is refused.
  with_original["original_pending"] = Json::object();
  EXPECT_TRUE(is_valid_pricing_request_payload("pricing_recover", with_original));
  Json array_original = recover;
  array_original["original_pending"] = Json::array();
  EXPECT_FALSE(is_valid_pricing_request_payload("pricing_recover", array_original));
  Json other_third = recover;
  other_third["original_record"] = Json::object();
  EXPECT_FALSE(is_valid_pricing_request_payload("pricing_recover", other_third));
  Json empty_id = recover;
  empty_id["original_request_id"] = "";
  EXPECT_FALSE(is_valid_pricing_request_payload("pricing_recover", empty_id));
  Json short_intent = recover;
  short_intent["original_intent"] = std::string(63, 'a');
  EXPECT_FALSE(is_valid_pricing_request_payload("pricing_recover", short_intent));
}

TEST(EconomicsReference, ReadsPresentAbsentAndMalformedApart) {
  using S = EconomicsReferenceState;
  const Json full = economics_members(Json::object());
  // The flag says whether a document with none of the four members reads as Absent; false makes it
  // Malformed.
  auto present = read_economics_reference(full, false);
  ASSERT_EQ(present.state, S::Present);
  EXPECT_EQ(present.reference,
            (EconomicsReference{kDigestB, kDigestC, kDigestD, kDigestE}));
  EXPECT_TRUE(has_economics_reference_members(full));

  Json nulls = Json::object();
  for (auto name : kEconomicsReferenceMembers) nulls[std::string(name)] = nullptr;
  // This check looks at the names, not the values, so four nulls count as having the members.
  EXPECT_TRUE(has_economics_reference_members(nulls));

  struct Case {
    const char* name;
    Json value;
    S allowing_absence;
    S refusing_absence;
  };
  Json only_fx = {{"fx_reference", kDigestE}};
  Json three_null = nulls;
  three_null["fx_reference"] = kDigestE;
  Json short_text = full;
  short_text["fx_reference"] = std::string(63, 'e');
  Json long_text = full;
  long_text["fx_reference"] = std::string(65, 'e');
  Json upper = full;
  // Still 64 characters, so the upper-case A is the one thing wrong.
  upper["economics_reference"] = "A" + std::string(63, 'b');
  Json number = full;
  number["commercial_policy_digest"] = 5;
  // The flag matters in the first row alone. Four explicit nulls read as Absent either way,
  // because the members are there and say there is no reference. A part of the four, or a mix of
  // null and text, is Malformed even when absence is allowed, so a damaged reference cannot pass
  // as a missing one.
  const std::vector<Case> cases = {
      {"none of the four", Json{{"other", 1}}, S::Absent, S::Malformed},
      {"only fx_reference", only_fx, S::Malformed, S::Malformed},
      {"four nulls", nulls, S::Absent, S::Absent},
      {"three nulls and a text", three_null, S::Malformed, S::Malformed},
      {"63 characters", short_text, S::Malformed, S::Malformed},
      {"65 characters", long_text, S::Malformed, S::Malformed},
      {"upper-case digit", upper, S::Malformed, S::Malformed},
      {"a number", number, S::Malformed, S::Malformed},
      {"not an object", Json::array(), S::Malformed, S::Malformed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_economics_reference(c.value, true).state, c.allowing_absence) << c.name;
    EXPECT_EQ(read_economics_reference(c.value, false).state, c.refusing_absence) << c.name;
  }
  EXPECT_FALSE(has_economics_reference_members(only_fx));
}

// The second argument permits the legacy reading, in which the four economics members are missing
// altogether. A full new-form expectation passes with either value, so the flag widens what is
// accepted.
TEST(PermitExpectation, NewAndLegacyReadings) {
  const Json good = permit_expectation();
  EXPECT_TRUE(is_valid_permit_expectation(good, false));
  EXPECT_TRUE(is_valid_permit_expectation(good, true));

  Json legacy = good;
  for (auto name : kEconomicsReferenceMembers) legacy.erase(std::string(name));
  EXPECT_FALSE(is_valid_permit_expectation(legacy, false));
  EXPECT_TRUE(is_valid_permit_expectation(legacy, true));

  Json nulls = good;
  for (auto name : kEconomicsReferenceMembers) nulls[std::string(name)] = nullptr;
  // One economics member on its own is neither form, so it is refused below even with the legacy
  // reading on.
  Json partial = legacy;
  partial["fx_reference"] = kDigestE;

  struct Case {
    const char* name;
    void (*change)(Json&);
  };
  // These must fail under both readings, so the legacy flag does not excuse other defects. Four
  // nulls are here too: read_economics_reference calls them Absent, but a legacy expectation has
  // to leave the names out.
  const std::vector<Case> refused_in_both = {
      {"authority_until 0", [](Json& e) { e["authority_until"] = 0; }},
      {"authority_until missing", [](Json& e) { e.erase("authority_until"); }},
      {"authority_until as text", [](Json& e) { e["authority_until"] = "1040"; }},
      {"challenge_id of 15 characters", [](Json& e) { e["challenge_id"] = std::string(15, 'c'); }},
      {"challenge_id null", [](Json& e) { e["challenge_id"] = nullptr; }},
      {"pricing_context_digest upper case",
       [](Json& e) { e["pricing_context_digest"] = std::string(64, 'A'); }},
      {"market_snapshot_id missing", [](Json& e) { e.erase("market_snapshot_id"); }},
      {"price of 13 fraction digits",
       [](Json& e) { e["candidate_price"] = "0.0000000000001"; }},
      {"price as a number", [](Json& e) { e["candidate_price"] = 1; }},
      {"economics all null", [](Json& e) {
         for (auto name : kEconomicsReferenceMembers) e[std::string(name)] = nullptr;
       }},
      {"two economics members", [](Json& e) {
         e.erase("fx_reference");
         e.erase("economics_reference");
       }},
  };
  for (const auto& c : refused_in_both) {
    // A new copy for each row keeps the changes from adding up.
    Json expected = good;
    c.change(expected);
    EXPECT_FALSE(is_valid_permit_expectation(expected, false)) << c.name;
    EXPECT_FALSE(is_valid_permit_expectation(expected, true)) << c.name;
  }
  EXPECT_FALSE(is_valid_permit_expectation(partial, true));
  Json twelve_digits = good;
  // The counterpart of the 13-digit row above: the twelfth fraction digit is the last one allowed.
  twelve_digits["candidate_price"] = "0.000000000001";
  EXPECT_TRUE(is_valid_permit_expectation(twelve_digits, false));
}

}  // namespace
}  // namespace bw::pricing_test
