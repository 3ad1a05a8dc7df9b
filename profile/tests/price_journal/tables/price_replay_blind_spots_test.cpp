// SQL on the profile's own connection that SQLite's update and rollback
// hooks do not fully report: a row INSERT OR REPLACE removes, a row moved
// to another rowid, a savepoint rolled back after a replay kept its state
// inside it. After each, the rows load and the replay answer exactly what
// both give on a fresh connection.

#include <gtest/gtest.h>

#include <functional>

#include "profile/price_journal/tables/price_replay_base.h"
#include "profile/price_journal/tables/price_replay_memo.h"
#include "profile/tests/price_journal/tables/price_replay_base_support.h"
#include "profile/sqlite/kept_state_clock.h"
#include "profile/tests/sqlite/kept_state_clock_test_peer.h"
#include "profile/tests/price_journal/tables/price_tables_fixture.h"

namespace bw::price_tables_test {
namespace {

using store_test::exec_sql;

struct Seen {
  std::optional<ProfileErrorKind> error;
  std::vector<OpenPriceExecution> executions;
};

template <class Result>
Seen seen_of(const Result& read) {
  if (!read) return {read.error().kind, {}};
  return {std::nullopt, std::vector<OpenPriceExecution>(read->begin(), read->end())};
}

void expect_same(const Seen& fast, const Seen& full) {
  ASSERT_EQ(fast.error, full.error);
  ASSERT_EQ(fast.executions.size(), full.executions.size());
  for (std::size_t i = 0; i < fast.executions.size(); ++i) {
    const OpenPriceExecution& x = fast.executions[i];
    const OpenPriceExecution& y = full.executions[i];
    EXPECT_EQ(x.execution_id(), y.execution_id());
    EXPECT_EQ(x.state, y.state);
    EXPECT_EQ(x.prepared, y.prepared);
    EXPECT_EQ(x.latest, y.latest);
    EXPECT_EQ(x.later, y.later);
  }
}

class PriceReplayBlindSpots : public PriceTablesTest {
 protected:
  // The rows load and the replay on the test's connection, each against the
  // same on a fresh connection to the file.
  void expect_fast_equals_full(const PriceJournalSnapshot& view) {
    const Seen rows = seen_of(load_price_executions(db_, view));
    const Seen replay = seen_of(verify_price_journal_replay(db_, view, memo_));
    auto fresh = SqliteConnection::open(dir_ / "scratch.sqlite3", SQLITE_OPEN_READONLY);
    ASSERT_TRUE(fresh.ok());
    PriceReplayMemo empty;
    {
      SCOPED_TRACE("rows");
      expect_same(rows, seen_of(load_price_executions(*fresh, view)));
    }
    {
      SCOPED_TRACE("replay");
      expect_same(replay, seen_of(verify_price_journal_replay(*fresh, view, empty)));
    }
  }
};

TEST_F(PriceReplayBlindSpots, ReplacedAndMovedRowsAreNeverAnsweredTwice) {
  struct Case {
    const char* what;
    std::string sql;
  };
  const std::string replace_executions =
      "INSERT OR REPLACE INTO bw_provider_price_executions(" + store_test::execution_columns() + ") SELECT ";
  const Case cases[] = {
      {"the same row written again by REPLACE",
       "INSERT OR REPLACE INTO bw_provider_price_executions SELECT * FROM bw_provider_price_executions"},
      {"a row written again by REPLACE at an earlier generation",
       replace_executions + store_test::execution_columns({{"created_generation", "created_generation-1"}}) +
           " FROM bw_provider_price_executions"},
      {"a row moved to another rowid", "UPDATE bw_provider_price_executions SET rowid=rowid+1000"},
      {"a row moved to another rowid and an earlier generation",
       "UPDATE bw_provider_price_executions SET rowid=rowid+1000,created_generation=created_generation-1"},
      {"a cell changed by REPLACE",
       replace_executions + store_test::execution_columns({{"prepared", "CAST(prepared||X'20' AS BLOB)"}}) +
           " FROM bw_provider_price_executions"},
  };
  start();
  // An open execution: the process memo never answers it, so each replay
  // below keeps its state with the connection.
  const auto cells = world_.cells({"claim_dispatch", "server", "provider"});
  append_chain(cells, sign_chain(kExecutionId, cells));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(replay().ok());
    ASSERT_TRUE(load_price_executions(db_, snapshot()).ok());
    ASSERT_TRUE(holds_price_replay_base(db_));  // the fast path is armed
    exec_sql(db_, c.sql);
    expect_fast_equals_full(snapshot());
  }
}

TEST_F(PriceReplayBlindSpots, ASavepointRolledBackUndoesWhatWasKeptInsideIt) {
  start();
  const auto cells = world_.cells({"claim_dispatch", "server", "provider"});
  const auto chain = sign_chain(kExecutionId, cells);
  ASSERT_TRUE(append(chain[0], cells[0].phase).ok());
  ASSERT_TRUE(append(chain[1], cells[1].phase).ok());
  for (const bool release_first : {false, true}) {
    SCOPED_TRACE(release_first ? "then committed" : "then rolled back to again");
    auto outside = load_price_executions(db_, snapshot());
    ASSERT_TRUE(outside.ok());
    exec_sql(db_, "BEGIN IMMEDIATE");
    exec_sql(db_, "SAVEPOINT inner");
    const PriceExecutionAppend a = signed_append(chain[2], cells[2].phase);
    const PriceJournalSnapshot inside{generation_ + 1, &*a.head, &identity_};
    ASSERT_TRUE(append_price_execution_phase(db_, inside, a, memo_).ok());
    auto kept = load_price_executions(db_, inside);
    ASSERT_TRUE(kept.ok());
    EXPECT_NE((*kept)[0].state, (*outside)[0].state);  // the phase is seen inside
    exec_sql(db_, "ROLLBACK TO inner");
    // Inside the same write, and after it ends.
    expect_fast_equals_full(snapshot());
    exec_sql(db_, release_first ? "RELEASE inner" : "ROLLBACK TO inner");
    exec_sql(db_, "COMMIT");
    expect_fast_equals_full(snapshot());
  }
}

// A state kept inside a write is continued after it only once a commit was
// seen: a write that ended otherwise leaves nothing to answer from.
TEST_F(PriceReplayBlindSpots, AStateKeptInsideARolledBackWriteIsNotContinued) {
  start();
  const auto cells = world_.cells({"claim_dispatch", "server", "provider"});
  const auto chain = sign_chain(kExecutionId, cells);
  ASSERT_TRUE(append(chain[0], cells[0].phase).ok());
  exec_sql(db_, "BEGIN IMMEDIATE");
  const PriceExecutionAppend a = signed_append(chain[1], cells[1].phase);
  const PriceJournalSnapshot inside{generation_ + 1, &*a.head, &identity_};
  ASSERT_TRUE(append_price_execution_phase(db_, inside, a, memo_).ok());
  exec_sql(db_, "ROLLBACK");
  expect_fast_equals_full(snapshot());
}

// What no hook sees (a writer outside the lock) is found once the kept
// state is older than the interval, without anything forgetting it.
TEST_F(PriceReplayBlindSpots, AKeptStateOlderThanTheIntervalReadsEveryRowAgain) {
  start();
  const auto cells = world_.cells({"claim_not_sent", "t_not_sent"});
  append_chain(cells, sign_chain(kExecutionId, cells));
  ASSERT_TRUE(replay().ok());
  ASSERT_TRUE(holds_price_replay_base(db_));
  const std::uint64_t reads = verification_counters().full_row_reads;
  ASSERT_TRUE(replay().ok());
  EXPECT_EQ(verification_counters().full_row_reads, reads);  // continued
  KeptStateClockTestPeer::advance(kKeptStateInterval + std::chrono::seconds(1));
  ASSERT_TRUE(replay().ok());
  EXPECT_GT(verification_counters().full_row_reads, reads);
}

}  // namespace
}  // namespace bw::price_tables_test
