#include "core/checkin/market_demand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bw {
namespace {

TEST(MarketDemand, NewCohort) {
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

}  // namespace
}  // namespace bw
