#include "core/context/request_inputs.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

TEST(RequestInputs, MarketDemandCohort) {
  auto ok = new_market_demand_cohort("sha256/asic", "DOGE", std::string(20, '9'));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->algorithm, "sha256/asic");
  EXPECT_EQ(ok->currency, "DOGE");
  EXPECT_EQ(ok->rig_id, std::string(20, '9'));
  EXPECT_TRUE(new_market_demand_cohort(std::string(80, 'a'), "BTC", "1"));

  struct Case {
    std::string algorithm, currency, rig_id;
  };
  for (const Case& c : std::vector<Case>{{"sha256", "btc", "1"},
                                         {"sha256", "XMR", "1"},
                                         {std::string(81, 'a'), "BTC", "1"},
                                         {"", "BTC", "1"},
                                         {"sha@256", "BTC", "1"},
                                         {"sha 256", "BTC", "1"},
                                         {"sha256", "BTC", "01"},
                                         {"sha256", "BTC", ""},
                                         {"sha256", "BTC", std::string(21, '9')},
                                         {"sha256", "BTC", "1a"}}) {
    auto r = new_market_demand_cohort(c.algorithm, c.currency, c.rig_id);
    ASSERT_FALSE(r) << c.algorithm << " " << c.currency << " " << c.rig_id;
    EXPECT_EQ(r.error(), ContextFailure::Identity);
  }
}

TEST(RequestInputs, DecimalText) {
  struct Case {
    std::string text;
    const char* canonical;  // nullptr: refused
  };
  const std::vector<Case> cases = {
      {"007", "7"},
      {"0.50", "0.5"},
      {"12.000", "12"},
      {"000", "0"},
      {"0.0001", "0.0001"},
      {"0", "0"},
      {"5.", nullptr},
      {".5", nullptr},
      {"1.2.3", nullptr},
      {"+1", nullptr},
      {"1e3", nullptr},
      {" 1", nullptr},
      {"", nullptr},
      {std::string(25, '1'), nullptr},
      {"1." + std::string(13, '1'), nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_decimal_text(c.text);
    if (c.canonical == nullptr) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), ContextFailure::Identity);
    } else {
      EXPECT_EQ(r.value(), c.canonical) << c.text;
    }
  }
  const std::string widest = std::string(24, '1') + "." + std::string(12, '2');
  EXPECT_EQ(widest.size(), 37U);
  EXPECT_EQ(parse_decimal_text(widest).value(), widest);
  EXPECT_EQ(parse_decimal_text(std::string(24, '9') + "." + std::string(12, '0')).value(),
            std::string(24, '9'));
}

}  // namespace
}  // namespace bw
