// The policy form read into its draft: each field exactly, the bound entries
// per rig and currency, and the saved bounds kept only while untouched.
#include "desktop/workspace/policy_draft.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace bw {
namespace {

// A form that reads: rigs 12, 9, 12 again; BTC and LTC; defaults elsewhere.
void fill(WindowModel& w) {
  // The list mixes a comma with a bare space as separators and names rig 12 twice. A draft built
  // from it holds two rigs, 9 and then 12, so the duplicate is folded and the order typed is not
  // kept.
  w.policy().set_policy_rig_ids(QStringLiteral("12, 9 12"));
  w.policy().set_policy_currency_btc(true);
  w.policy().set_policy_currency_ltc(true);
  w.policy().set_automatic_strategy(QStringLiteral("Balanced"));
  w.policy().set_policy_cooldown_seconds(QStringLiteral("0"));
  w.policy().set_policy_cadence_seconds(QStringLiteral("300"));
  w.policy().set_policy_min_rental_hours(QStringLiteral("3"));
  w.policy().set_policy_max_rental_hours(QStringLiteral("24"));
  // The amounts are typed with a trailing zero here and a dollar sign on the next line, so tests
  // that read the draft can check they come out as "0.5" and "2".
  w.policy().set_policy_min_usd_day(QStringLiteral("0.50"));
  w.policy().set_policy_max_usd_day(QStringLiteral("$2"));
  w.policy().set_policy_max_change_percent(QStringLiteral("2"));
  // The cap is off while its percent below holds letters. The filled form must still be accepted,
  // which shows that the percent is not read until the cap is on.
  w.policy().set_policy_daily_cap_on(false);
  w.policy().set_policy_daily_movement_percent(QStringLiteral("ten"));
}

// Each case starts from the filled form and changes one choice, so a refusal can be traced to that
// change. The first case changes nothing and proves that the starting form is accepted.
TEST(PolicyDraft, FieldsAreReadExactly) {
  using Change = std::function<void(WindowModel&)>;
  // The cooldown limit is inclusive: 7 * 24 * 3600 = 604800 seconds passes and 604801 does not.
  // Zero is a valid cooldown, as filled, but not a valid cadence, whose lowest accepted value here
  // is 1. Number fields take a plus sign but no leading space.
  const std::tuple<const char*, Change, bool> cases[] = {
      {"the form as filled", [](WindowModel&) {}, true},
      {"a week of cooldown", [](WindowModel& w) { w.policy().set_policy_cooldown_seconds(QStringLiteral("604800")); },
       true},
      {"a second more", [](WindowModel& w) { w.policy().set_policy_cooldown_seconds(QStringLiteral("604801")); },
       false},
      {"a plus sign", [](WindowModel& w) { w.policy().set_policy_cooldown_seconds(QStringLiteral("+5")); }, true},
      {"a leading space", [](WindowModel& w) { w.policy().set_policy_cooldown_seconds(QStringLiteral(" 5")); }, false},
      {"a cadence of 0", [](WindowModel& w) { w.policy().set_policy_cadence_seconds(QStringLiteral("0")); }, false},
      {"a cadence of 1", [](WindowModel& w) { w.policy().set_policy_cadence_seconds(QStringLiteral("1")); }, true},
      {"no maximum hours", [](WindowModel& w) { w.policy().set_policy_max_rental_hours(QString()); }, true},
      {"no minimum hours", [](WindowModel& w) { w.policy().set_policy_min_rental_hours(QString()); }, false},
      {"a lower-case strategy", [](WindowModel& w) { w.policy().set_automatic_strategy(QStringLiteral("balanced")); },
       false},
      {"no currency",
       [](WindowModel& w) {
         // fill() switches both currencies on, so both have to be cleared before the form has none
         // chosen.
         w.policy().set_policy_currency_btc(false);
         w.policy().set_policy_currency_ltc(false);
       },
       false},
      {"letters in the daily cap while it is on", [](WindowModel& w) { w.policy().set_policy_daily_cap_on(true); },
       false},
      {"a bad rig ID", [](WindowModel& w) { w.policy().set_policy_rig_ids(QStringLiteral("12, 09")); }, false},
  };
  for (const auto& [name, change, accepted] : cases) {
    SCOPED_TRACE(name);
    WindowModel w;
    // The change must come after the fill, which would otherwise overwrite it with the accepted
    // value.
    fill(w);
    change(w);
    // The empty braces pass no saved bounds, so acceptance depends on the form's own fields.
    EXPECT_EQ(build_policy_draft(w.policy(), {}, 7).has_value(), accepted);
  }
}

// The minimum is compared with the maximum as amounts, not as texts.
TEST(PolicyDraft, AMinimumAboveTheMaximumMarksTheMinimum) {
  // "10" sorts before "9.99" as text, so a text comparison would miss the first fault and report a
  // false one in the second case. Equal amounts are allowed: "2.5" against "2.50" is not marked. A
  // dollar sign does not take part, so "$2.5" is still above "2.4999".
  const struct {
    const char* minimum;
    const char* maximum;
    bool marked;
  } cases[] = {
      {"10", "9.99", true},  {"9.99", "10", false}, {"2.5", "2.50", false}, {"$2.5", "2.4999", true},
      {"0.5", "0.05", true}, {"100", "100.000000000001", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.minimum) + " / " + c.maximum);
    WindowModel w;
    fill(w);
    w.policy().set_policy_min_usd_day(QString::fromLatin1(c.minimum));
    w.policy().set_policy_max_usd_day(QString::fromLatin1(c.maximum));
    const auto fault = find_policy_field_fault(w.policy());
    ASSERT_EQ(fault.has_value(), c.marked);
    if (fault) {
      // The field name is a C string, so its characters are compared and not its address.
      EXPECT_STREQ(fault->field, "minimum usd");
      // The status is the reason behind a fixed prefix, so the two texts cannot drift apart.
      EXPECT_EQ(fault->status, "Pricing policy was not saved: " + fault->reason);
    }
  }
}

TEST(PolicyDraft, OneBoundEntryPerRigAndCurrency) {
  WindowModel w;
  fill(w);
  const auto draft = build_policy_draft(w.policy(), {}, 7);
  ASSERT_TRUE(draft.has_value());
  // Three typed IDs with one duplicate give two rigs, and two rigs times two currencies give four
  // entries. The assertion stops the test before the loop below can index past a shorter list.
  ASSERT_EQ(draft->bounds.size(), 4u);
  // Rigs form the outer order and currencies the inner one. Rig 9 comes before rig 12, which is
  // number order; as text "12" would come first.
  const std::pair<const char*, PricingCurrency> order[] = {
      {"9", PricingCurrency::BTC}, {"9", PricingCurrency::LTC}, {"12", PricingCurrency::BTC}, {"12", PricingCurrency::LTC}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(draft->bounds[i].rig_id, order[i].first);
    EXPECT_EQ(draft->bounds[i].currency, order[i].second);
    // The bounds are stored in a plain form: "0.50" loses its trailing zero and "$2" its dollar
    // sign. The single typed pair is repeated in all four entries.
    EXPECT_EQ(draft->bounds[i].minimum, std::optional<std::string>("0.5"));
    EXPECT_EQ(draft->bounds[i].maximum, std::optional<std::string>("2"));
  }
  EXPECT_EQ(draft->controls.strategy, PricingStrategy::Balanced);
  EXPECT_EQ(draft->controls.cadence_seconds, std::optional<std::uint32_t>(300));
  EXPECT_EQ(draft->controls.max_step_percent, std::optional<std::string>("2"));
  // The cap is off, so the typed "ten" leaves the value absent instead of failing the draft.
  EXPECT_FALSE(draft->controls.daily_movement_percent.has_value());
  // The 7 passed to the builder is carried through unchanged.
  EXPECT_EQ(draft->profile_generation, 7u);
}

TEST(PolicyDraft, SavedBoundsAreKeptOnlyWhileUntouched) {
  // Two of the four combinations have saved bounds, 9 BTC without a maximum and 12 LTC with both
  // values. The other two have to fall back to the typed pair.
  const std::vector<RigBounds> saved = {{"9", PricingCurrency::BTC, "1", std::nullopt, BoundsUnit::UsdPerListingDay},
                                        {"12", PricingCurrency::LTC, "3", "4", BoundsUnit::UsdPerListingDay}};
  // The last argument says that the bounds are untouched. The rigs are passed as 12, 9 and the
  // entries still come back as 9 BTC, 9 LTC, 12 BTC, 12 LTC, so the ordering is done inside this
  // call.
  const auto entries = build_policy_bound_entries({"12", "9"}, {PricingCurrency::BTC, PricingCurrency::LTC}, "0.5",
                                                  "2", saved, true);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_EQ((*entries)[0].minimum, std::optional<std::string>("1"));
  EXPECT_EQ((*entries)[0].maximum, std::nullopt) << "a saved pair keeps both its values, absent ones too";
  EXPECT_EQ((*entries)[1].minimum, std::optional<std::string>("0.5")) << "9 LTC was not saved";
  EXPECT_EQ((*entries)[3].maximum, std::optional<std::string>("4"));

  // With the flag false the typed minimum 0.5 replaces the 1 saved for 9 BTC, although the same
  // saved list is passed.
  const auto edited = build_policy_bound_entries({"9"}, {PricingCurrency::BTC}, "0.5", "2", saved, false);
  EXPECT_EQ((*edited)[0].minimum, std::optional<std::string>("0.5"));
  // Without rigs the result is absent, not an empty list, so a caller can tell a refusal from a
  // valid set.
  EXPECT_FALSE(build_policy_bound_entries({}, {PricingCurrency::BTC}, "0.5", "2", saved, false).has_value());
}

TEST(PolicyDraft, CurrencyFlagsSaveThePricingCodes) {
  // The chips are in pricing order; DOGE is code 3, not its alphabetical place.
  WindowModel w;
  fill(w);
  w.policy().set_policy_currency_btc(false);
  w.policy().set_policy_currency_ltc(false);
  w.policy().set_policy_currency_doge(true);
  auto draft = build_policy_draft(w.policy(), {}, 4);
  ASSERT_TRUE(draft.has_value());
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(draft->bounds.empty());
  for (const RigBounds& b : draft->bounds) EXPECT_EQ(static_cast<int>(b.currency), 3);
  w.policy().set_policy_currency_doge(false);
  EXPECT_FALSE(build_policy_draft(w.policy(), {}, 4).has_value()) << "no currency chosen";
}

}  // namespace
}  // namespace bw
