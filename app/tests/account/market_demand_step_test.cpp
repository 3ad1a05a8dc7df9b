// The market demand of a due check-in, from the policy in force and each
// target's provider context: one entry per market key and currency (the
// later rig winning), and no demand at all when any target cannot be
// prepared, the targets come from two observations, or the entries are
// none or more than 128.

#include "app/account/market_demand_step.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/tests/pricing/automatic/automatic_fixture.h"

namespace bw {
namespace {

using automatic_test::kNow;

class TickMarketDemand : public automatic_test::AutomaticProfile {
 protected:
  PrepareDemandContext prepare() {
    return [this](const std::string& rig, const std::string&, std::uint64_t) -> std::optional<DemandContext> {
      if (missing_.count(rig) != 0) return std::nullopt;
      const auto key = keys_.find(rig);
      return DemandContext{rig, observation_.count(rig) != 0 ? "context-other" : "context-held",
                           std::string(64, 'a'), key == keys_.end() ? "sha256" : key->second};
    };
  }

  StorageResult<std::optional<MarketDemandIntent>> demand() {
    return build_tick_market_demand(handle(), prepare(), worker_clock_);
  }

  std::map<std::string, std::string> keys_;
  std::set<std::string> missing_;
  std::set<std::string> observation_;
};

TEST_F(TickMarketDemand, OneEntryPerMarketKeyAndCurrencyTheLaterRigWinning) {
  turn_on(static_cast<std::int64_t>(kNow));
  auto same = demand();
  ASSERT_TRUE(same.ok());
  ASSERT_TRUE(same->has_value());
  ASSERT_EQ((*same)->cohorts.size(), 1u);
  EXPECT_EQ((*same)->cohorts[0].rig_id, "9");
  EXPECT_EQ((*same)->cohorts[0].algorithm, "sha256");
  EXPECT_EQ((*same)->policy_digest, policy_.policy_digest);
  EXPECT_EQ((*same)->context_id, "context-held");
  EXPECT_EQ((*same)->protocol, kMarketDemandProtocol);

  keys_ = {{"7", "scrypt"}};
  auto two = demand();
  ASSERT_TRUE(two.ok() && two->has_value());
  ASSERT_EQ((*two)->cohorts.size(), 2u);
  EXPECT_EQ((*two)->cohorts[0].algorithm, "scrypt");  // in key order
  EXPECT_EQ((*two)->cohorts[1].rig_id, "9");
}

TEST_F(TickMarketDemand, NoDemandWhenAnyTargetFailsOrAutomationIsOff) {
  auto off = demand();
  ASSERT_TRUE(off.ok());
  EXPECT_FALSE(off->has_value());

  turn_on(static_cast<std::int64_t>(kNow));
  missing_ = {"9"};
  EXPECT_FALSE(demand()->has_value());
  missing_.clear();
  observation_ = {"9"};
  EXPECT_FALSE(demand()->has_value());
  observation_.clear();
  keys_ = {{"7", "not a key"}};
  auto broken = demand();
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind, StorageErrorKind::InvalidRequest);
}

TEST_F(TickMarketDemand, AtMost128Entries) {
  std::vector<std::string> rigs;
  for (int i = 1; i <= 129; ++i) rigs.push_back(std::to_string(100 + i));
  save_policy(rigs);
  turn_on(static_cast<std::int64_t>(kNow));
  for (const std::string& rig : rigs) keys_[rig] = "algo-" + rig;
  EXPECT_FALSE(demand()->has_value());
  keys_[rigs.back()] = "algo-" + rigs.front();  // the last two share a market key
  auto full = demand();
  ASSERT_TRUE(full.ok() && full->has_value());
  EXPECT_EQ((*full)->cohorts.size(), 128u);
}

}  // namespace
}  // namespace bw
