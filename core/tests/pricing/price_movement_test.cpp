#include "core/pricing/price_movement.h"
#include "testing/price_change.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bw {
namespace {

struct CapCase {
  const char* from;
  const char* to;
  const char* percent;
  std::optional<bool> within;
};

TEST(PriceMovement, PerChangeCapIsExactAtItsEdgeInBothDirections) {
  const CapCase cases[] = {
      {"0.0001", "0.000102", "2", true},     // exactly +2 %
      {"0.0001", "0.000098", "2", true},     // exactly -2 %
      {"0.0001", "0.000105", "2", false},    // +5 % under a 2 % cap
      {"0.0001", "0.000102000001", "2", false},  // one 10^-12 over
      {"0.0001", "0.0001", "0", true},       // a 0 % cap allows no change but none
      {"0.0001", "0.000100000001", "0", false},
      {"0.0001", "0.0002", "100", true},
      {"0.0001", "0", "100", true},
      {"0.0001", "0.0002", "100.5", std::nullopt},  // a cap above 100 is no cap
      {"0.0001", "0.0000001234567891", "2", std::nullopt},  // 13 fraction digits
      {"0.00010", "0.0001", "2", std::nullopt},  // not canonical
      {"abc", "0.0001", "2", std::nullopt},
  };
  for (const CapCase& c : cases) {
    EXPECT_EQ(within_change_cap(c.from, c.to, c.percent), c.within) << c.from << " -> " << c.to << " cap " << c.percent;
  }
}

TEST(PriceMovement, CappedChangeRoundsTowardTheListedPriceAndTextsAreCanonical) {
  // 0.000000000003 * 50 % is 1.5 units: one unit may move, never two.
  auto tiny = price_units("0.000000000003");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(capped_change(*tiny, "50"), std::optional<Fixed18>(1));
  auto listed = price_units("0.0001");
  ASSERT_TRUE(listed);
  auto cap = capped_change(*listed, "2");
  ASSERT_TRUE(cap);
  EXPECT_EQ(price_units_text(*listed + *cap), "0.000102");
  EXPECT_EQ(price_units_text(*listed - *cap), "0.000098");
  EXPECT_EQ(price_units_text(0), "0");
  EXPECT_EQ(price_units_text(*price_units("12.5")), "12.5");
  // The change is measured against the price moved from, rounded up.
  EXPECT_EQ(change_percent_units(*listed, *price_units("0.000105")), std::optional<Fixed18>(5'000'000'000'000));
  EXPECT_EQ(change_percent_units(*price_units("3"), *price_units("4")), std::optional<Fixed18>(33'333'333'333'334));
  EXPECT_EQ(change_percent_units(0, *listed), std::nullopt);
}

}  // namespace
}  // namespace bw
