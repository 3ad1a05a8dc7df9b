// One unit per rig: hash units read in any case, prices and hash rates
// moved between units exactly, and one form of a rig's name.
#include "core/listing/price_units.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

TEST(PriceUnits, HashUnitsAreReadInAnyCaseUpToTheSlash) {
  const struct {
    const char* unit;
    std::optional<int> index;
  } cases[] = {{"h", 0},          {"kh", 1},     {"MH", 2},          {"gh/day", 3}, {"th", 4},   {"TH/s", 4},
               {"Ph", 5},         {"eh", 6},     {"T", std::nullopt}, {"zh", std::nullopt},       {"", std::nullopt},
               {"ths", std::nullopt}, {"/th", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(hash_unit_index(c.unit), c.index) << c.unit;
  EXPECT_EQ(shown_hash_unit("th"), "TH");
  EXPECT_EQ(shown_hash_unit("ph/day"), "PH");
  EXPECT_EQ(shown_hash_unit("sol"), "sol");  // an unknown unit as the marketplace wrote it
  EXPECT_EQ(hash_unit_name(7), "");
}

TEST(PriceUnits, PricesAndHashRatesMoveBetweenUnitsExactly) {
  // A price per PH is a thousand times the price per TH; a rate in PH is a
  // thousandth of the rate in TH.
  EXPECT_EQ(price_in_unit("0.41", "PH", "th"), "0.00041");
  EXPECT_EQ(price_in_unit("0.00041", "th", "PH"), "0.41");
  EXPECT_EQ(price_in_unit("0.000000000000000001", "eh", "h"), "0.000000000000000000000000000000000001");
  EXPECT_EQ(price_in_unit("0.0001", "th", "th/day"), "0.0001");
  EXPECT_EQ(hashrate_in_unit("1.25", "PH/s", "TH"), "1250");
  EXPECT_EQ(hashrate_in_unit("100.50", "th", "PH"), "0.1005");
  EXPECT_FALSE(price_in_unit("0.1", "sol", "th"));
  EXPECT_FALSE(price_in_unit("1e-4", "ph", "th"));
  EXPECT_FALSE(hashrate_in_unit("-1", "ph", "th"));
}

TEST(PriceUnits, APriceIsWrittenPerTheRigsUnitAndDay) {
  EXPECT_EQ(price_per_day_text("0.0001", "BTC", "th"), "0.0001 BTC/TH/day");
  EXPECT_EQ(price_per_day_text("0.00010404", "BTC", "TH/day"), "0.00010404 BTC/TH/day");
  EXPECT_EQ(price_change_text("0.0001", "0.000102", "BTC"), "0.0001 BTC \u2192 0.000102 BTC");
}

TEST(PriceUnits, ARigIsItsNameWithItsIdAfterIt) {
  EXPECT_EQ(rig_display_name("Demo rig two", "102"), "Demo rig two \u00b7 Rig 102");
  EXPECT_EQ(rig_display_name("", "102"), "Rig 102");
  EXPECT_EQ(rig_display_name("  ", "102"), "Rig 102");
  EXPECT_EQ(rig_display_name("Rig 102", "102"), "Rig 102");
  EXPECT_EQ(rig_display_name("Rig 101", "102"), "Rig 101 \u00b7 Rig 102");
}

}  // namespace
}  // namespace bw
