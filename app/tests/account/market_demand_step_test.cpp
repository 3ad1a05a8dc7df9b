// The market demand of a due check-in, from the policy in force and each
// target's provider context: one entry per market key and currency (the
// later rig winning), and no demand at all when any target cannot be
// prepared, the targets come from two observations, or the entries are
// none or more than 128. With the tick's memo the profile is read once
// while its store's change mark holds, and every change of what the demand
// reads is seen on the next call.

#include "app/account/market_demand_step.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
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

  StorageResult<std::optional<MarketDemandIntent>> demand(MarketDemandMemo* memo = nullptr) {
    return build_tick_market_demand(handle(), prepare(), worker_clock_, memo);
  }

  bool execute(const char* sql) {
    return sqlite3_exec(handle().store().connection().handle(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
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

// What a remembered demand must give: exactly what a fresh read gives.
void expect_same(const StorageResult<std::optional<MarketDemandIntent>>& remembered,
                 const StorageResult<std::optional<MarketDemandIntent>>& fresh) {
  ASSERT_EQ(remembered.ok(), fresh.ok());
  if (!fresh.ok()) return;
  ASSERT_EQ(remembered->has_value(), fresh->has_value());
  if (!*fresh) return;
  const MarketDemandIntent& a = **remembered;
  const MarketDemandIntent& b = **fresh;
  EXPECT_EQ(std::tie(a.protocol, a.automation_revision, a.stop_generation, a.policy_digest, a.context_id,
                     a.observation_digest),
            std::tie(b.protocol, b.automation_revision, b.stop_generation, b.policy_digest, b.context_id,
                     b.observation_digest));
  ASSERT_EQ(a.cohorts.size(), b.cohorts.size());
  for (std::size_t i = 0; i < a.cohorts.size(); ++i) {
    EXPECT_EQ(std::tie(a.cohorts[i].algorithm, a.cohorts[i].currency, a.cohorts[i].rig_id),
              std::tie(b.cohorts[i].algorithm, b.cohorts[i].currency, b.cohorts[i].rig_id));
  }
}

TEST_F(TickMarketDemand, TheMemoReadsTheProfileOnceWhileNothingChanged) {
  turn_on(static_cast<std::int64_t>(kNow));
  MarketDemandMemo memo;
  for (int i = 0; i < 5; ++i) expect_same(demand(&memo), demand());
  EXPECT_EQ(memo.reads, 1u);
  // The provider contexts are asked every time.
  keys_ = {{"7", "scrypt"}};
  auto two = demand(&memo);
  expect_same(two, demand());
  ASSERT_TRUE(two.ok() && two->has_value());
  EXPECT_EQ((*two)->cohorts.size(), 2u);
  EXPECT_EQ(memo.reads, 1u);
}

// Each change of what the demand reads: the next call reads again and
// gives what a fresh read gives.
class TickMarketDemandChange;
struct DemandChange {
  const char* name;
  void (*change)(TickMarketDemandChange&);
};

class TickMarketDemandChange : public TickMarketDemand, public ::testing::WithParamInterface<DemandChange> {
 public:
  void stop() { ASSERT_TRUE(stop_automation(handle(), generation(), revision()).ok()); }
  void reschedule() {
    ASSERT_TRUE(reschedule_automation(handle(), generation(), revision(), kNow + 60, std::nullopt).ok());
  }
  void narrow_policy() { save_policy({"7"}); }
  void rewrite_head_row() { ASSERT_TRUE(execute("UPDATE bw_native_automation_head SET id = id")); }
  void rolled_back_write() {
    ASSERT_TRUE(execute("BEGIN; UPDATE bw_native_automation_head SET id = id; ROLLBACK;"));
  }
};

TEST_P(TickMarketDemandChange, IsSeenOnTheNextCall) {
  turn_on(static_cast<std::int64_t>(kNow));
  MarketDemandMemo memo;
  expect_same(demand(&memo), demand());
  ASSERT_EQ(memo.reads, 1u);
  GetParam().change(*this);
  expect_same(demand(&memo), demand());
  EXPECT_EQ(memo.reads, 2u);
  expect_same(demand(&memo), demand());
  EXPECT_EQ(memo.reads, 2u);
}

std::string change_name(const ::testing::TestParamInfo<DemandChange>& tested) { return tested.param.name; }

void stop(TickMarketDemandChange& t) { t.stop(); }
void reschedule(TickMarketDemandChange& t) { t.reschedule(); }
void narrow_policy(TickMarketDemandChange& t) { t.narrow_policy(); }
void rewrite_head_row(TickMarketDemandChange& t) { t.rewrite_head_row(); }
void rolled_back_write(TickMarketDemandChange& t) { t.rolled_back_write(); }

INSTANTIATE_TEST_SUITE_P(Changes, TickMarketDemandChange,
                         ::testing::Values(DemandChange{"AutomationStopped", stop},
                                           DemandChange{"AutomationRescheduled", reschedule},
                                           DemandChange{"NewPolicySaved", narrow_policy},
                                           DemandChange{"HeadRowWrittenBySql", rewrite_head_row},
                                           DemandChange{"WriteRolledBack", rolled_back_write}),
                         change_name);

TEST_F(TickMarketDemand, TheMemoIsNotAnsweredForAnotherHandleOrAnUnusableOne) {
  turn_on(static_cast<std::int64_t>(kNow));
  MarketDemandMemo memo;
  ASSERT_TRUE(demand(&memo).ok());
  ASSERT_EQ(memo.reads, 1u);
  memo.handle = nullptr;  // as if made on another handle
  expect_same(demand(&memo), demand());
  EXPECT_EQ(memo.reads, 2u);
  handle().revoke();
  auto revoked = demand(&memo);
  EXPECT_FALSE(revoked.ok());
  EXPECT_EQ(memo.reads, 3u);
}

}  // namespace
}  // namespace bw
