/*
 * Checks how a saved pricing policy and one rig bound become either a controls document or a
 * refusal sentence, and the small rules around that step. The policies come from shared fixture
 * parts, which a test changes before they are sealed or built, so a case can differ from a good
 * policy in one chosen place. The remaining tests cover complete bounds, the shared descriptor,
 * clock readings, currency indexes and the order of rig ids. They work on values in memory, and
 * tables of cases print the case's name or inputs when a check fails.
 */
#include "app/pricing/policy_controls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profile/tests/documents/policy_fixture.h"
#include "testing/fake_clock.h"

namespace bw {
namespace {

using policy_test::usd_bound;

// The change is applied before sealing, so the seal is made over the altered parts. A plain
// function pointer is taken, so the lambdas passed in cannot capture anything.
AutomationPolicy policy_with(void (*change)(AutomationPolicy&)) {
  AutomationPolicy p = policy_test::usd_day_parts();
  change(p);
  return policy_test::seal(p);
}

TEST(PolicyControls, RefusalsComeInOrderAndTheDocumentCarriesTheSavedValues) {
  const AutomationPolicy intact = policy_test::built_usd_day_policy();
  // Checked first because a fixture policy that was not intact would be refused for that alone,
  // and the cases on single bounds would prove nothing.
  ASSERT_TRUE(is_intact_usd_day_policy(intact));
  // Both amounts stay in place while the unit is removed, so the refusal can only come from the
  // missing unit.
  RigBounds not_in_force = usd_bound("7", PricingCurrency::BTC, "4", "12.5");
  not_in_force.bounds_unit.reset();
  RigBounds no_maximum = usd_bound("7", PricingCurrency::BTC, "4", "5");
  no_maximum.maximum.reset();
  RigBounds no_minimum = usd_bound("7", PricingCurrency::BTC, "4", "5");
  no_minimum.minimum.reset();
  // The policy's own first bound is spoiled here, while the case below passes the good bound from
  // the intact policy. The refusal then has to come from the check of the policy itself.
  const AutomationPolicy broken = policy_with([](AutomationPolicy& p) { p.bounds[0].bounds_unit.reset(); });

  struct Case {
    const char* name;
    // Points at one of the policies above, which outlive the table.
    const AutomationPolicy* policy;
    RigBounds bound;
    std::string_view refusal;
  };
  const std::vector<Case> cases = {
      {"a bound not in force, amounts present", &intact, not_in_force, kResaveBoundsSentence},
      {"a policy that is not intact", &broken, intact.bounds[0], kResaveBoundsSentence},
      {"no maximum", &intact, no_maximum, kSaveMinimumMaximumSentence},
      {"no minimum", &intact, no_minimum, kSaveMinimumMaximumSentence},
  };
  for (const Case& c : cases) {
    const PolicyControlsCheck check = check_policy_controls(*c.policy, c.bound);
    // A refusal and a document exclude each other: here there is a sentence and no document, and
    // further down a document and an empty sentence.
    EXPECT_FALSE(check.document.has_value()) << c.name;
    EXPECT_EQ(check.refusal, c.refusal) << c.name;
  }

  const PolicyControlsCheck ok = check_policy_controls(intact, intact.bounds[0]);
  ASSERT_TRUE(ok.document.has_value());
  EXPECT_TRUE(ok.refusal.empty());
  // Compared as a whole, so an extra or missing key fails as well as a wrong value. Amounts and
  // percentages are texts, while the cooldown is a number.
  const Json expected = {{"revision", "shared-usd-day-balanced-v1"},
                         {"bounds_basis", "usd_per_listing_day"},
                         {"minimum_usd_day", "4"},
                         {"maximum_usd_day", "12.5"},
                         {"premium_fraction", "0.1"},
                         {"max_step_percent", "5"},
                         {"daily_movement_percent", "12.5"},
                         {"hysteresis_fraction", "0"},
                         {"cooldown_seconds", 3600},
                         {"delivery_ok", true},
                         {"booking_safe", true},
                         {"uncertain_write", false}};
  EXPECT_EQ(*ok.document, expected);
  EXPECT_TRUE(is_valid_pricing_policy(*ok.document));
}

TEST(PolicyControls, AbsentDailyCapAndCooldownAreWrittenAsNullAndZero) {
  AutomationPolicy parts = policy_test::usd_day_parts();
  parts.controls.strategy = AutomationStrategy::Fast;
  parts.controls.daily_movement_percent.reset();
  parts.controls.cooldown_seconds.reset();
  // Built anew from the changed controls, because a strategy or limit altered in a finished policy
  // would no longer agree with its digest.
  auto built = build_automation_policy(parts.predecessor, parts.created_at, parts.descriptor,
                                       parts.controls, parts.scope_kind, parts.members,
                                       parts.bounds);
  ASSERT_TRUE(built.ok());
  // The third bound is used on purpose: its minimum of 0.5 shows that the amounts come from the
  // bound passed in and not from the policy's first one, whose minimum is 4.
  const PolicyControlsCheck check = check_policy_controls(*built, built->bounds[2]);
  ASSERT_TRUE(check.document.has_value()) << check.refusal;
  EXPECT_EQ((*check.document)["revision"], "shared-usd-day-fast-v1");
  // The strategy decides the premium: 0 for the fast one, against 0.1 for the balanced one in the
  // test above.
  EXPECT_EQ((*check.document)["premium_fraction"], "0");
  // Null keeps "no daily cap" apart from a cap of 0. An absent cooldown needs no such distinction
  // and becomes 0 seconds.
  EXPECT_TRUE((*check.document)["daily_movement_percent"].is_null());
  EXPECT_EQ((*check.document)["cooldown_seconds"], 0);
  EXPECT_EQ((*check.document)["minimum_usd_day"], "0.5");
}

TEST(PolicyControls, CompleteBoundsNeedOneCompleteBoundInForcePerMember) {
  struct Case {
    const char* name;
    void (*change)(AutomationPolicy&);
    bool complete;
  };
  // One bound per member is enough, whatever its currency. Dropping the second bound leaves its
  // rig another one and passes, while dropping the last takes away a rig's only bound and fails. A
  // policy without members does not count as complete either.
  const std::vector<Case> cases = {
      {"every member bounded", [](AutomationPolicy&) {}, true},
      {"a member with one currency only", [](AutomationPolicy& p) { p.bounds.erase(p.bounds.begin() + 1); },
       true},
      // The saved policy's own rules refuse a USD/day bound without both
      // amounts, so such a policy is not intact and never complete.
      {"a bound without its minimum",
       [](AutomationPolicy& p) { p.bounds[1].minimum.reset(); }, false},
      {"a member without any bound",
       [](AutomationPolicy& p) { p.bounds.pop_back(); }, false},
      {"no bounds at all", [](AutomationPolicy& p) { p.bounds.clear(); }, false},
      {"no members", [](AutomationPolicy& p) { p.members.clear(); }, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_complete_policy_bounds(policy_with(c.change)), c.complete) << c.name;
  }
}

TEST(PolicyControls, TheDescriptorIsTheOneEverySavedPolicyCarries) {
  auto descriptor = list_shared_pricing_descriptors();
  ASSERT_TRUE(descriptor.ok());
  // The fixture's digest leaves the evidence revision out, as the rule says.
  EXPECT_EQ(*descriptor, policy_test::usd_day_descriptor());
  EXPECT_EQ(descriptor->descriptor_digest, policy_test::built_usd_day_policy().descriptor.descriptor_digest);
}

TEST(PolicyControls, Clocks) {
  testing::FakeClock clock(1'800'000'000);
  // The floor itself is allowed: a clock equal to it passes, and one a single second behind it is
  // refused.
  EXPECT_EQ(read_clock_not_before(clock, 1'800'000'000).value(), 1'800'000'000U);
  EXPECT_EQ(read_clock_not_before(clock, 1'800'000'001).error().kind,
            StorageErrorKind::InvalidRequest);
  EXPECT_EQ(read_pricing_clock(clock).value(), 1'800'000'000U);
  clock.set_wall_seconds(static_cast<std::int64_t>(0));
  // A reading of 0 is refused even though it is not before the floor of 0, so zero counts as no
  // time at all.
  EXPECT_EQ(read_clock_not_before(clock, 0).error().kind, StorageErrorKind::InvalidRequest);
  EXPECT_EQ(read_pricing_clock(clock).error(), "The local clock is unavailable.");
}

TEST(PolicyControls, CurrencyIndexIsExactAndCaseSensitive) {
  // The text must match whole: nothing is trimmed or folded to upper case, so "BTC " and "btc"
  // have no index.
  const std::vector<std::pair<std::string_view, std::optional<std::uint8_t>>> cases = {
      {"BTC", 0}, {"LTC", 1}, {"ETH", 2}, {"DOGE", 3}, {"BCH", 4},
      {"btc", std::nullopt}, {"Doge", std::nullopt}, {"BTC ", std::nullopt}, {"", std::nullopt},
      {"USD", std::nullopt}};
  for (const auto& [text, index] : cases) EXPECT_EQ(pricing_currency_index(text), index) << text;
}

TEST(PolicyControls, NumericRigOrder) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool less;
  };
  // Only rig ids have a value: "+7", "-7" and "07" are no rig 7 and sort
  // last, with every other text that is no rig id.
  const std::vector<Case> cases = {
      {"9", "10", true},   {"10", "9", false},  {"10", "x1", true},
      {"x1", "10", false}, {"x1", "y2", false}, {"y2", "x1", false},
      {"+7", "9", false},  {"9", "+7", true},   {"-7", "9", false}, {"9", "-7", true},
      {"07", "9", false},  {"9", "07", true},   {"007", "7", false}, {"7", "007", true},
      {"0", "1", false},   {"18446744073709551614", "18446744073709551616", true},
      {"18446744073709551616", "18446744073709551614", false},
      {"18446744073709551615", "18446744073709551616", false}, {"", "1", false}, {"1", "", true},
      {"+", "1", false},
  };
  // Numbers decide, so 9 comes before 10 although text order says otherwise. Two texts without a
  // value, such as x1 and y2, are not less in either direction, which sorting needs to treat them
  // as equal. The value 18446744073709551614 still ranks as a number, but 18446744073709551615 is
  // not less than 18446744073709551616, so it already ranks with the texts that have none. The
  // same goes for 0, which is not less than 1.
  for (const Case& c : cases) EXPECT_EQ(rig_id_numeric_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

}  // namespace
}  // namespace bw
