// The demo service's USD/day bounds on a table of cases: the demo rig's
// listing (40 TH/s at 0.00000038 BTC per TH a day, 1.52 USD a listing day
// at the demo's 100,000 USD per BTC) against saved bounds below, around and
// above it, under a 2 % per-change cap. A proposal outside the bounds is
// moved into them; a listing beyond a bound the cap cannot reach takes the
// full step toward it, and only a cap that allows no step, or a currency
// the demo has no rate for, holds the price with the service's reason.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/pricing/price_movement.h"
#include "testing/demo_server/demo_fakes.h"
#include "testing/fake_service/policy_limits.h"

namespace bw {
namespace {

constexpr std::uint64_t kBoundsNow = 1'800'000'000;

Json demo_listing(const std::string& currency, const std::string& price = testing::kDemoListedPrice) {
  Json prices = Json::array();
  prices.push_back(Json{{"currency", currency}, {"price", price}});
  return Json{{"rig_id", testing::kDemoSecondRig},
              {"prices", std::move(prices)},
              {"advertised", {{"amount", testing::kDemoAdvertisedTh}, {"unit", "TH"}}},
              {"rate_unit", "TH"},
              {"period_seconds", 86'400}};
}

Json policy(const std::string& minimum, const std::string& maximum, const std::string& step) {
  return Json{{"minimum_usd_day", minimum}, {"maximum_usd_day", maximum}, {"max_step_percent", step}};
}

TEST(DemoServiceBounds, DemoRatesAreTheInverseOfTheDisplayRates) {
  const auto usd = testing::demo_usd_per_coin();
  EXPECT_EQ(usd.at("BTC"), "100000");
  EXPECT_EQ(usd.at("LTC"), "80");
  EXPECT_EQ(usd.at("DOGE"), "0.3125");
  EXPECT_EQ(usd.at("USD"), "1");
}

TEST(DemoServiceBounds, ProposalsAreMovedIntoTheBoundsOrHeldWithTheServicesReason) {
  testing::PolicyLimits demo;
  demo.usd_per_coin = testing::demo_usd_per_coin();
  const testing::PolicyLimits unchecked;  // no rates at all: the bounds are not checked
  struct Case {
    const char* name;
    const testing::PolicyLimits* limits;
    std::string currency;
    std::string minimum;
    std::string maximum;
    std::string step;
    std::string proposed;
    std::optional<std::string> price;
    std::string hold;
  };
  const Case cases[] = {
      // Inside $1–$50: the market's 0.0000004 ($1.60) is cut to the 2 % cap only.
      {"inside, cap applies", &demo, "BTC", "1", "50", "2", "0.0000004", "0.0000003876", ""},
      {"inside, within the cap", &demo, "BTC", "1", "50", "2", "0.000000385", "0.000000385", ""},
      // Above the maximum: a $1.54 ceiling is 0.000000385 a TH.
      {"above the maximum", &demo, "BTC", "1", "1.54", "2", "0.0000004", "0.000000385", ""},
      // Below the minimum: a $1.50 floor is 0.000000375 a TH.
      {"below the minimum", &demo, "BTC", "1.5", "50", "2", "0.0000003", "0.000000375", ""},
      // The ceiling is the listed price: nothing is left to write.
      {"above, ceiling at the listed price", &demo, "BTC", "1", "1.52", "2", "0.0000004", std::nullopt,
       "local_hysteresis"},
      // Bounds a 2 % step cannot reach from $1.52: the full step toward
      // the bound, whichever way the market points.
      {"listed below a minimum out of reach", &demo, "BTC", "2", "50", "2", "0.0000003", "0.0000003876", ""},
      {"listed above a maximum out of reach", &demo, "BTC", "0.5", "1", "2", "0.0000004", "0.0000003724", ""},
      // A cap that allows no step leaves a listing beyond a bound held.
      {"below a minimum, no step allowed", &demo, "BTC", "2", "50", "0", "0.0000004", std::nullopt,
       "empty_feasible_interval"},
      {"above a maximum, no step allowed", &demo, "BTC", "0.5", "1", "0", "0.0000003", std::nullopt,
       "empty_feasible_interval"},
      {"no rate for the currency", &demo, "XMR", "1", "50", "2", "0.0000004", std::nullopt,
       "pricing_typed_fx_unavailable"},
      {"no rates at all: only the cap", &unchecked, "BTC", "2", "50", "2", "0.0000004", "0.0000003876", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::PriceWindow window = testing::policy_window(*c.limits, policy(c.minimum, c.maximum, c.step),
                                                               demo_listing(c.currency), c.currency, kBoundsNow);
    std::string hold;
    EXPECT_EQ(testing::price_within(window, c.proposed, hold), c.price);
    EXPECT_EQ(hold, c.hold);
  }
}

// A shared-rate group takes one price for all its members. Members listed at
// different prices beyond a bound none can reach in one write still step
// together wherever one price is a step toward the bound for each (the one
// nearest the bound); only members too far apart, or pulled opposite ways,
// are held.
TEST(DemoServiceBounds, AGroupListedAtDifferentPricesStepsTogetherWhereOnePriceStepsEach) {
  testing::PolicyLimits demo;
  demo.usd_per_coin = testing::demo_usd_per_coin();
  struct Member {
    std::string listed;
    std::string minimum;
    std::string maximum;
  };
  struct Case {
    const char* name;
    Member first;
    Member second;
    std::optional<std::string> price;
    std::string hold;
  };
  // $0.50–$1 is below a 2 % step from about $1.52; $2–$50 above it.
  const Case cases[] = {
      {"both above a maximum out of reach, listed apart", {"0.00000038", "0.5", "1"}, {"0.000000381", "0.5", "1"},
       "0.00000037338", ""},
      {"the same, the other way round", {"0.000000381", "0.5", "1"}, {"0.00000038", "0.5", "1"}, "0.00000037338",
       ""},
      {"both below a minimum out of reach, listed apart", {"0.00000038", "2", "50"}, {"0.000000381", "2", "50"},
       "0.0000003876", ""},
      {"one above its maximum, the other inside its bounds", {"0.00000038", "0.5", "1"},
       {"0.0000003725", "1", "50"}, "0.0000003724", ""},
      {"too far apart for one step each", {"0.00000038", "0.5", "1"}, {"0.0000004", "0.5", "1"}, std::nullopt,
       "empty_feasible_interval"},
      {"pulled opposite ways", {"0.00000038", "0.5", "1"}, {"0.00000038", "2", "50"}, std::nullopt,
       "empty_feasible_interval"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto window_of = [&](const Member& m) {
      return testing::policy_window(demo, policy(m.minimum, m.maximum, "2"), demo_listing("BTC", m.listed), "BTC",
                                    kBoundsNow);
    };
    const testing::PriceWindow first = window_of(c.first);
    const testing::PriceWindow second = window_of(c.second);
    const testing::PriceWindow shared = testing::common_window(first, second);
    std::string hold;
    const auto price = testing::price_within(shared, "0.0000004", hold);
    EXPECT_EQ(price, c.price);
    EXPECT_EQ(hold, c.hold);
    // Every member's own window (its caps and its way toward the bound)
    // holds the shared price.
    if (price) {
      for (const testing::PriceWindow* own : {&first, &second}) {
        const auto units = price_units(*price);
        ASSERT_TRUE(units.has_value());
        EXPECT_GE(*units, own->lower);
        EXPECT_LE(*units, own->upper);
      }
    }
  }
}

}  // namespace
}  // namespace bw
