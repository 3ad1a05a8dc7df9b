// The kept replay of a connection: answered again only while nothing can
// have changed, and then exactly what a full replay produces; any row
// written on the connection, a commit by another connection or a new head
// replays in full.

#include <gtest/gtest.h>

#include "profile/price_journal/tables/price_replay_base.h"

#include <filesystem>

#include "profile/price_journal/tables/price_replay_continuity.h"
#include "profile/price_journal/tables/price_replay_memo.h"
#include "profile/tests/price_journal/tables/price_execution_list_test_peer.h"
#include "profile/tests/price_journal/tables/price_tables_fixture.h"

namespace bw::price_tables_test {
namespace {

using store_test::exec_sql;

void expect_same_executions(const PriceExecutionList& kept, const PriceExecutionList& full) {
  ASSERT_EQ(kept.size(), full.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].kind, full[i].kind);
    EXPECT_EQ(kept[i].state, full[i].state);
    EXPECT_EQ(kept[i].key_hash, full[i].key_hash);
    EXPECT_EQ(kept[i].rig_id, full[i].rig_id);
    EXPECT_EQ(kept[i].prepared, full[i].prepared);
    EXPECT_EQ(kept[i].latest, full[i].latest);
    EXPECT_EQ(kept[i].later, full[i].later);
  }
}

class PriceReplayContinuityTest : public PriceTablesTest {
 protected:
  // The replay through the continuity, and whether it read rows again:
  // every row (whose records the replay frame may still know), or the
  // changed ones, decoded. Its process memo is its own: the appends never
  // offer to it.
  ProfileResult<PriceExecutionList> kept_replay(bool& decoded) {
    const std::uint64_t before = price_execution_row_decodes();
    const std::uint64_t reads = verification_counters().full_row_reads;
    auto list = verify_price_journal_replay(db_, snapshot(), own_memo_, continuity_);
    decoded = price_execution_row_decodes() != before || verification_counters().full_row_reads != reads;
    return list;
  }
  // A replay that keeps nothing, bypassing both memos.
  ProfileResult<std::vector<OpenPriceExecution>> full_replay() {
    PriceReplayMemo none;
    return verify_price_journal_replay(db_, snapshot(), none);
  }

  PriceReplayMemo own_memo_;
  PriceReplayContinuity continuity_;
};

TEST_F(PriceReplayContinuityTest, AnUnchangedStoreIsAnsweredWithWhatAFullReplayFinds) {
  start();
  // An open execution: the process memo never keeps one.
  const auto cells = world_.cells({"claim_dispatch", "server", "provider"});
  append_chain(cells, sign_chain(kExecutionId, cells));
  forget_price_replay_bases();  // the first replay below reads every row
  bool decoded = false;
  ASSERT_TRUE(kept_replay(decoded).ok());
  EXPECT_TRUE(decoded);
  for (int i = 0; i < 2; ++i) {
    auto again = kept_replay(decoded);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(decoded);
    auto full = full_replay();
    ASSERT_TRUE(full.ok());
    expect_same_executions(*again, *full);
    EXPECT_EQ(again->front().state, ExecutionState::ProviderClaimRecorded);
  }
}

// A hit hands out the kept list itself; a holder that changes its list
// (as a write's state does) changes its own copy, never the kept replay.
TEST_F(PriceReplayContinuityTest, AHitSharesTheKeptListAndAHoldersChangeStaysItsOwn) {
  start();
  const auto cells = world_.cells({"claim_dispatch", "server", "provider"});
  append_chain(cells, sign_chain(kExecutionId, cells));
  bool decoded = false;
  auto first = kept_replay(decoded);
  ASSERT_TRUE(first.ok());
  auto second = kept_replay(decoded);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(decoded);
  EXPECT_TRUE(PriceExecutionListTestPeer::shares_with(*second, *first));

  auto own = second->copy();
  own.front().state = ExecutionState::TerminalNotSent;
  *second = PriceExecutionList(std::move(own));
  first->copy().front().rig_id = "changed";
  auto third = kept_replay(decoded);
  ASSERT_TRUE(third.ok());
  EXPECT_FALSE(decoded);
  EXPECT_EQ(second->front().state, ExecutionState::TerminalNotSent);
  auto full = full_replay();
  ASSERT_TRUE(full.ok());
  expect_same_executions(*third, *full);
  EXPECT_EQ(third->front().state, ExecutionState::ProviderClaimRecorded);
}

// The kept replay no longer answers; the state the appends' own replays
// continued does, and it is what a full replay finds.
TEST_F(PriceReplayContinuityTest, AnAppendedPhaseIsNotAnsweredFromTheKeptReplay) {
  start();
  const auto cells = world_.cells({"claim_not_sent", "t_not_sent"});
  const auto chain = sign_chain(kExecutionId, cells);
  ASSERT_TRUE(append(chain[0], cells[0].phase).ok());
  bool decoded = false;
  ASSERT_TRUE(kept_replay(decoded).ok());
  for (std::size_t i = 1; i < chain.size(); ++i) ASSERT_TRUE(append(chain[i], cells[i].phase).ok());
  auto after = kept_replay(decoded);
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(decoded);
  auto full = full_replay();
  ASSERT_TRUE(full.ok());
  expect_same_executions(*after, *full);
  EXPECT_EQ(after->front().state, ExecutionState::TerminalNotSent);
}

// Each change happens after a kept replay; the next replay must read the
// store again and find what the change left.
TEST_F(PriceReplayContinuityTest, AnyChangeSinceTheKeptReplayIsReadAgain) {
  struct Case {
    const char* name;
    const char* sql;
    bool other_connection;
    bool refused;
  };
  const Case cases[] = {
      {"a changed journal row", "UPDATE bw_provider_price_journal SET entry=X'00' WHERE sequence=2", false, true},
      {"a changed cell", "UPDATE bw_provider_price_executions SET armed=X'7b7d'", false, true},
      {"the same bytes written again", "UPDATE bw_provider_price_journal SET entry=entry", false, false},
      {"another connection's commit", "UPDATE bw_provider_price_journal SET entry=X'00' WHERE sequence=2", true,
       true},
      {"a change rolled back", nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_ = SqliteConnection{};
    std::filesystem::remove(dir_ / "scratch.sqlite3");
    PriceTablesTest::SetUp();
    generation_ = 3;
    head_.reset();
    continuity_.clear();
    start();
    const auto cells = world_.cells({"claim_dispatch", "server", "provider"});
    append_chain(cells, sign_chain(kExecutionId, cells));
    bool decoded = false;
    ASSERT_TRUE(kept_replay(decoded).ok());
    ASSERT_TRUE(continuity_.holds());
    if (c.sql == nullptr) {
      rolled_back([&] {
        exec_sql(db_, "DELETE FROM bw_provider_price_journal");
        return 0;
      });
    } else if (c.other_connection) {
      auto other = SqliteConnection::open(dir_ / "scratch.sqlite3", SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(other.ok());
      exec_sql(*other, c.sql);
    } else {
      exec_sql(db_, c.sql);
    }
    auto after = kept_replay(decoded);
    EXPECT_TRUE(decoded);
    auto full = full_replay();
    ASSERT_EQ(after.ok(), full.ok());
    EXPECT_EQ(after.ok(), !c.refused);
    if (!after.ok()) {
      EXPECT_EQ(after.error().kind, full.error().kind);
    } else {
      expect_same_executions(*after, *full);
    }
  }
}

TEST_F(PriceReplayContinuityTest, AnotherConnectionNeverSharesTheKeptReplay) {
  start();
  const auto cells = world_.cells({"claim_dispatch", "server", "provider"});
  append_chain(cells, sign_chain(kExecutionId, cells));
  bool decoded = false;
  ASSERT_TRUE(kept_replay(decoded).ok());
  auto other = SqliteConnection::open(dir_ / "scratch.sqlite3", SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other->serial(), db_.serial());
  const std::uint64_t before = verification_counters().full_row_reads;
  ASSERT_TRUE(verify_price_journal_replay(*other, snapshot(), own_memo_, continuity_).ok());
  EXPECT_NE(verification_counters().full_row_reads, before);
}

}  // namespace
}  // namespace bw::price_tables_test
