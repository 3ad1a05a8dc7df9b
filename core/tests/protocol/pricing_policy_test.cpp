/*
 * Tests the rules for pricing policy documents, which come in a shared form and an owner form,
 * together with the decimal texts they contain and the digest taken over them. The rule tests
 * start from a valid base document, change one member at a time and compare the verdict with the
 * expected one. Further tests check that the policies built at run time pass the same validator,
 * and that the digest depends on content and domain but not on member order.
 */
#include "core/protocol/pricing_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/strict_json.h"

namespace bw {
namespace {

// Falls back to a default value after recording a parse failure, so a bad literal shows up in the
// test output and does not end the run.
Json parse_policy_text(std::string_view text) {
  auto tree = parse_strict_json(text);
  EXPECT_TRUE(tree.has_value()) << text;
  return tree.value_or(Json());
}

TEST(PolicyDecimal, CanonicalTexts) {
  // The longest accepted texts mark the limits: 18 digits before the point and 12 after it.
  const char* accepted[] = {"0",   "7",    "10", "12.5", "0.000000000001", "999999999999999999",
                            "999999999999999999.999999999999"};
  for (const char* text : accepted) {
    EXPECT_TRUE(is_canonical_policy_decimal(Json(text))) << text;
  }
  // Each value has one accepted spelling, so extra leading zeros, trailing fraction zeros, signs,
  // exponents and spaces are refused. The two long entries exceed the limits by one digit, with 13
  // fraction digits and 19 integer digits. The last is a superscript one in UTF-8, which must not
  // pass as a digit.
  const char* refused[] = {"",      "00",  "01",  "007",  "1.",  ".5",   "1.50",
                           "0.0",   "1.2.3", "1,5", "-1",   "+1",  "1e3",  " 1",
                           "1 ",    "0.0000000000001", "1000000000000000000", "1.a", "\xC2\xB9"};
  for (const char* text : refused) {
    EXPECT_FALSE(is_canonical_policy_decimal(Json(text))) << '"' << text << '"';
  }
  // The type matters too: the number 1 is refused although the text "1" would be accepted.
  EXPECT_FALSE(is_canonical_policy_decimal(parse_policy_text("1")));
  EXPECT_FALSE(is_canonical_policy_decimal(Json(nullptr)));
}

// A valid shared form with 12 members. Edits are judged against its other values, so changing the
// bounds 4 and 12.5 here changes what several cases below mean.
constexpr const char* kSharedText = R"({
  "revision": "shared-usd-day-balanced-v1", "bounds_basis": "usd_per_listing_day",
  "minimum_usd_day": "4", "maximum_usd_day": "12.5", "premium_fraction": "0.1",
  "max_step_percent": "10", "daily_movement_percent": "25", "hysteresis_fraction": "0",
  "cooldown_seconds": 3600, "delivery_ok": true, "booking_safe": true, "uncertain_write": false})";

// A valid owner form with 18 members. It has permitted_min and permitted_max where the shared form
// has its daily minimum and maximum, and its daily limits may be null.
constexpr const char* kOwnerText = R"({
  "revision": "owner-v1", "protected_floor": "1", "economic_floor": "2",
  "opportunity_floor": "0.5", "visibility_floor": "3", "permitted_min": "1",
  "permitted_max": "20", "premium_fraction": "0.2", "step_up": "0.5", "step_down": "0.25",
  "daily_lower": "1", "daily_upper": "30", "hysteresis_fraction": "0.05",
  "cooldown_seconds": 600, "last_price_change_at": 1700000000, "delivery_ok": true,
  "booking_safe": false, "uncertain_write": false})";

// The value is JSON source and is parsed before use, so a text needs its own inner quotes: "12" in
// quotes is a decimal text, while a bare 12 is a number.
struct Edit {
  const char* member;
  const char* value_json;  // nullptr removes the member
  bool valid;
};

void expect_edits(const char* base_text, std::initializer_list<Edit> edits) {
  const Json base = parse_policy_text(base_text);
  // The base must be valid first; otherwise each refusal below could come from the base and not
  // from the edit.
  ASSERT_TRUE(is_valid_pricing_policy(base));
  for (const Edit& edit : edits) {
    // A fresh copy for each edit keeps the changes from adding up.
    Json policy = base;
    if (edit.value_json == nullptr) {
      policy.erase(edit.member);
    } else {
      policy[edit.member] = parse_policy_text(edit.value_json);
    }
    EXPECT_EQ(is_valid_pricing_policy(policy), edit.valid)
        << edit.member << " = " << (edit.value_json ? edit.value_json : "(absent)");
  }
}

TEST(PricingPolicy, SharedFormRules) {
  // The minimum must be above zero and no greater than the maximum, where equality passes. The
  // upper limits are inclusive and compared exactly: premium_fraction 0.5 passes and
  // 0.500000000001 does not. The percentages stop at 100 and the cooldown at 604800.
  // daily_movement_percent may be null but hysteresis_fraction may not, and the latter has no
  // ceiling at 1, since 7 is accepted.
  expect_edits(kSharedText, {
                                {"minimum_usd_day", R"("0")", false},
                                {"minimum_usd_day", R"("0.01")", true},
                                {"minimum_usd_day", R"("12.5")", true},  // equal to maximum
                                {"maximum_usd_day", R"("3.999999999999")", false},
                                {"premium_fraction", R"("0.5")", true},
                                {"premium_fraction", R"("0.500000000001")", false},
                                {"max_step_percent", R"("0")", true},
                                {"max_step_percent", R"("100")", true},
                                {"max_step_percent", R"("100.000000000001")", false},
                                {"daily_movement_percent", "null", true},
                                {"daily_movement_percent", R"("100")", true},
                                {"daily_movement_percent", R"("101")", false},
                                {"daily_movement_percent", R"("1.50")", false},
                                {"cooldown_seconds", "0", true},
                                {"cooldown_seconds", "604800", true},
                                {"cooldown_seconds", "604801", false},
                                {"cooldown_seconds", "-1", false},
                                {"cooldown_seconds", "\"60\"", false},
                                {"hysteresis_fraction", R"("7")", true},
                                {"hysteresis_fraction", "null", false},
                                {"bounds_basis", R"("usd_per_listing_day ")", false},
                                {"revision", R"("Shared-usd-day-fast-v1")", false},
                                {"revision", R"("shared-usd-day-fast-v1")", true},
                                {"revision", R"("shared-usd-day-premium-v1")", true},
                                {"revision", R"("shared-usd-day-premium-v2")", false},
                                {"maximum_usd_day", "12", false},  // a number, not a text
                                {"delivery_ok", R"("true")", false},
                                {"uncertain_write", "null", false},
                                {"booking_safe", nullptr, false},
                            });
}

TEST(PricingPolicy, SharedFormRefusesFloatCooldownAndOddShapes) {
  Json policy = parse_policy_text(kSharedText);
  // A whole-valued float is still a float, so 5.0 is refused where the integer 5 would pass.
  policy["cooldown_seconds"] = 5.0;
  EXPECT_FALSE(is_valid_pricing_policy(policy));

  Json extra = parse_policy_text(kSharedText);
  extra["note"] = "x";  // 13 members, all 12 valid
  EXPECT_FALSE(is_valid_pricing_policy(extra));

  Json swapped = parse_policy_text(kSharedText);  // 12 members, one foreign, one missing
  swapped.erase("hysteresis_fraction");
  // The count is 12 again, so the validator has to look at the member names as well as the size.
  swapped["hysteresis"] = "0";
  EXPECT_FALSE(is_valid_pricing_policy(swapped));

  // Other JSON types and an empty object must give a plain false.
  EXPECT_FALSE(is_valid_pricing_policy(Json::array()));
  EXPECT_FALSE(is_valid_pricing_policy(Json("policy")));
  EXPECT_FALSE(is_valid_pricing_policy(Json::object()));
}

TEST(PricingPolicy, OwnerFormRules) {
  // The revision is free text here, up to 80 characters from a limited set: dot, slash, colon,
  // underscore and hyphen pass, while space and plus do not. The c_str() pointers belong to
  // temporary strings that live until this call ends, so the list must not be moved into a
  // variable that outlives them. The largest unsigned 64-bit value is accepted for
  // last_price_change_at.
  expect_edits(kOwnerText, {
                               {"revision", ("\"" + std::string(80, 'r') + "\"").c_str(), true},
                               {"revision", ("\"" + std::string(81, 'r') + "\"").c_str(), false},
                               {"revision", R"("")", false},
                               {"revision", R"("v 1")", false},
                               {"revision", R"("v1.2/x:y_z-w")", true},
                               {"revision", R"("v1+2")", false},
                               {"permitted_min", R"("20")", true},  // equal to max
                               {"permitted_min", R"("20.000000000001")", false},
                               {"daily_lower", "null", true},
                               {"daily_upper", "null", true},
                               {"daily_upper", R"("01")", false},
                               {"last_price_change_at", "0", true},
                               {"last_price_change_at", "-5", false},
                               {"last_price_change_at", "18446744073709551615", true},
                               {"cooldown_seconds", "604801", false},
                               {"premium_fraction", R"("0.5")", true},
                               {"premium_fraction", R"("0.51")", false},
                               {"delivery_ok", R"("true")", false},
                               {"step_up", R"("1e3")", false},
                               {"visibility_floor", nullptr, false},
                           });
}

TEST(PricingPolicy, TwelveOwnerMembersAreJudgedAsSharedForm) {
  Json policy = parse_policy_text(kOwnerText);
  for (const char* name : {"protected_floor", "economic_floor", "opportunity_floor",
                           "visibility_floor", "step_up", "step_down"}) {
    policy.erase(name);
  }
  // Removing six of 18 members leaves 12, the size of the shared form. Members such as
  // bounds_basis are still absent, so a matching size must not be enough.
  ASSERT_EQ(policy.size(), 12u);
  EXPECT_FALSE(is_valid_pricing_policy(policy));
}

TEST(PricingPolicy, RuntimeDocumentsAreValidSharedForms) {
  struct Case {
    PricingStrategy strategy;
    const char* revision;
    const char* premium;
  };
  const Case cases[] = {{PricingStrategy::Fast, "shared-usd-day-fast-v1", "0"},
                        {PricingStrategy::Balanced, "shared-usd-day-balanced-v1", "0.1"},
                        {PricingStrategy::Premium, "shared-usd-day-premium-v1", "0.2"}};
  // The strategy alone decides the revision and the premium; the bounds and the step are the same
  // in each round.
  for (const auto& c : cases) {
    SharedUsdDayPolicyInputs inputs;
    inputs.strategy = c.strategy;
    inputs.minimum_usd_day = "4";
    inputs.maximum_usd_day = "12.5";
    inputs.max_step_percent = "10";
    Json policy = shared_usd_day_policy(inputs);
    EXPECT_TRUE(is_valid_pricing_policy(policy)) << c.revision;
    EXPECT_EQ(policy.size(), 12u);
    EXPECT_EQ(policy["revision"], c.revision);
    EXPECT_EQ(policy["premium_fraction"], c.premium);
    // The inputs set neither a daily movement nor a cooldown, so the document carries null and 0
    // for them, both of which the shared rules allow.
    EXPECT_TRUE(policy["daily_movement_percent"].is_null());
    EXPECT_EQ(policy["cooldown_seconds"].get<std::uint64_t>(), 0u);
  }
}

TEST(PricingDigest, PinnedAndIndependentOfMemberOrder) {
  // python3: hashlib.sha256(b'{"domain":"brackenway-control-pricing-v2/policy",'
  //                         b'"value":{"a":1,"b":"\\u00e9"}}').hexdigest()
  const char* expected = "ea04c01cda6f9bc8ec48737f3db20abbc5cb6ce5c632a53fd7e888ddfd6683b2";
  // The two bytes C3 A9 are é in UTF-8. Hashing works on canonical text, where members are sorted
  // and é becomes an escape, so both member orders give the pinned digest.
  auto first = pricing_domain_digest("policy", parse_policy_text("{\"b\":\"\xC3\xA9\",\"a\":1}"));
  auto second = pricing_domain_digest("policy", parse_policy_text("{\"a\":1,\"b\":\"\xC3\xA9\"}"));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, expected);
  EXPECT_EQ(first, second);

  auto scope = pricing_domain_digest("shared-cohort-scope", parse_policy_text(R"({"a":1,"b":"x"})"));
  auto policy = pricing_domain_digest("policy", parse_policy_text(R"({"a":1,"b":"x"})"));
  ASSERT_TRUE(scope && policy);
  // The values are identical and only the domain name differs. Since the name is part of the
  // hashed text, a digest made for one purpose cannot stand in for another.
  EXPECT_NE(*scope, *policy);
}

TEST(PricingDigest, NothingForAValueWithoutCanonicalJson) {
  Json value = parse_policy_text(kSharedText);
  // A fractional number has no canonical form, so the result is empty and not a digest of some
  // rounded value.
  value["cooldown_seconds"] = 1.5;
  EXPECT_FALSE(pricing_domain_digest("policy", value).has_value());
  // The byte FF never occurs in valid UTF-8, so this text cannot be encoded either.
  EXPECT_FALSE(pricing_domain_digest("policy", Json(std::string("\xFF"))).has_value());
}

}  // namespace
}  // namespace bw
