// The replay memo: a store whose executions are all terminal is answered
// from it the second time, a store with an open execution never is; at most
// two lists, oldest out first, a bounded cost; bypassed once poisoned.

#include <gtest/gtest.h>

#include "profile/price_journal/tables/price_replay_base.h"
#include "profile/price_journal/tables/price_replay_memo.h"
#include "profile/tests/price_journal/tables/price_tables_fixture.h"

namespace bw::price_tables_test {
namespace {

TEST_F(PriceTablesTest, AnAllTerminalStoreIsServedFromTheMemoTheSecondTime) {
  start();
  const auto cells = world_.cells({"claim_not_sent", "t_not_sent"});
  append_chain(cells, sign_chain(kExecutionId, cells));
  PriceReplayMemo fresh;
  // Nothing continued from the appends' own replays: each replay below
  // is a full one, answered by the memo or not.
  forget_price_replay_bases();
  const std::uint64_t before = price_execution_row_decodes();
  auto first = verify_price_journal_replay(db_, snapshot(), fresh);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(price_execution_row_decodes(), before + 1);
  forget_price_replay_bases();
  auto second = verify_price_journal_replay(db_, snapshot(), fresh);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(price_execution_row_decodes(), before + 1);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].state, ExecutionState::TerminalNotSent);
  EXPECT_EQ((*second)[0].latest, (*first)[0].latest);
}

TEST_F(PriceTablesTest, AStoreWithAnOpenExecutionIsReplayedInFullEveryTime) {
  start();
  const auto cells = world_.cells({"claim_dispatch", "server", "provider"});
  append_chain(cells, sign_chain(kExecutionId, cells));
  PriceReplayMemo fresh;
  for (int i = 0; i < 3; ++i) {
    forget_price_replay_bases();
    // Every row read again (its record may come from the replay frame).
    const std::uint64_t before = verification_counters().full_row_reads;
    auto list = verify_price_journal_replay(db_, snapshot(), fresh);
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list->front().state, ExecutionState::ProviderClaimRecorded);
    EXPECT_EQ(verification_counters().full_row_reads, before + 1);
  }
  EXPECT_EQ(fresh.size(), 0u);
}

PriceReplayFingerprint fingerprint(std::uint8_t tag, std::uint64_t bytes = 100) {
  PriceReplayFingerprint f;
  f.key.fill(tag);
  f.byte_count = bytes;
  return f;
}

std::vector<OpenPriceExecution> terminal_list(std::size_t n) {
  std::vector<OpenPriceExecution> list(n);
  for (auto& e : list) e.state = ExecutionState::TerminalSettled;
  return list;
}

TEST(PriceReplayMemo, KeepsTwoListsWithinItsCostOldestOutFirst) {
  PriceReplayMemo memo;
  memo.offer(fingerprint(1), terminal_list(1));
  memo.offer(fingerprint(2), terminal_list(2));
  ASSERT_TRUE(memo.lookup(fingerprint(1).key).has_value());
  memo.offer(fingerprint(3), terminal_list(3));
  EXPECT_FALSE(memo.lookup(fingerprint(1).key).has_value());
  EXPECT_EQ(memo.lookup(fingerprint(2).key)->size(), 2u);
  EXPECT_EQ(memo.lookup(fingerprint(3).key)->size(), 3u);

  // Only all-terminal lists, and only within the cost bound.
  std::vector<OpenPriceExecution> open = terminal_list(2);
  open[1].state = ExecutionState::WriteOutcomeUnknown;
  memo.offer(fingerprint(4), open);
  EXPECT_FALSE(memo.stored(fingerprint(4).key));
  // 2 x 16,775,168 + 4,096 = 33,554,432 exactly: kept, evicting both others.
  memo.offer(fingerprint(5, 16'775'168), terminal_list(1));
  EXPECT_TRUE(memo.stored(fingerprint(5).key));
  EXPECT_EQ(memo.size(), 1u);
  memo.offer(fingerprint(6, 16'775'169), terminal_list(1));
  EXPECT_FALSE(memo.stored(fingerprint(6).key));
  EXPECT_EQ(PriceReplayMemo::cost_of(fingerprint(7, UINT64_MAX), 1), UINT64_MAX);
}

TEST(PriceReplayMemo, IsBypassedOnceAHolderFailed) {
  PriceReplayMemo memo;
  memo.offer(fingerprint(1), terminal_list(1));
  memo.fail_next_critical_section_for_testing();
  EXPECT_FALSE(memo.lookup(fingerprint(1).key).has_value());
  EXPECT_TRUE(memo.bypassed());
  EXPECT_FALSE(memo.lookup(fingerprint(1).key).has_value());
  memo.offer(fingerprint(2), terminal_list(1));
  EXPECT_FALSE(memo.stored(fingerprint(2).key));
}

}  // namespace
}  // namespace bw::price_tables_test
