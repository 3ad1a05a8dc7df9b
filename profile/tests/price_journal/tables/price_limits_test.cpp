// The row and byte limits of the execution tables on crafted rows: the load
// accepts exactly the limit and calls one more corrupt, while an append
// that would pass a limit is refused with the limit it reached, before
// anything is written.

#include <gtest/gtest.h>

#include "profile/price_journal/tables/road_room.h"
#include "profile/tests/price_journal/tables/price_tables_fixture.h"

namespace bw::price_tables_test {
namespace {

using store_test::exec_sql;

// `n` crafted rows of rig "r" with a one-byte `prepared`, from `first` on.
void craft_rows(SqliteConnection& db, int first, int n) {
  exec_sql(db, "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) +
                   " UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(first + n - 1) +
                   ") INSERT INTO bw_provider_price_executions(execution_id,key_hash,rig_id,prepared,"
                   "created_generation) SELECT 'crafted-'||i,'k','r',X'00',1 FROM n");
}

void craft_bytes_row(SqliteConnection& db, const std::string& id, std::uint64_t bytes) {
  exec_sql(db, "INSERT INTO bw_provider_price_executions(execution_id,key_hash,rig_id,prepared,"
               "created_generation) VALUES('" + id + "','k','r',zeroblob(" + std::to_string(bytes) + "),1)");
}

TEST_F(PriceTablesTest, ExecutionCountsAcceptExactlyTheLimits) {
  start();
  const auto corrupt = [&] {
    auto status = check_price_execution_counts(db_, generation_);
    return !status.ok() && status.error().kind == ProfileErrorKind::Corrupt;
  };
  craft_rows(db_, 1, 4096);
  EXPECT_TRUE(check_price_execution_counts(db_, generation_).ok());
  craft_rows(db_, 4097, 1);
  EXPECT_TRUE(corrupt());
  EXPECT_EQ(replay().error().kind, ProfileErrorKind::Corrupt);

  exec_sql(db_, "DELETE FROM bw_provider_price_executions");
  craft_bytes_row(db_, "a", 67'108'864 - 1);
  craft_bytes_row(db_, "b", 1);
  EXPECT_TRUE(check_price_execution_counts(db_, generation_).ok());
  exec_sql(db_, "UPDATE bw_provider_price_executions SET armed=X'00' WHERE execution_id='b'");
  EXPECT_TRUE(corrupt());

  // Ill-typed rows and rows of a later generation than the store's.
  for (const char* change : {"UPDATE bw_provider_price_executions SET prepared='text'",
                             "UPDATE bw_provider_price_executions SET created_generation=99",
                             "UPDATE bw_provider_price_executions SET created_generation=0",
                             "UPDATE bw_provider_price_executions SET rig_id=X'35'"}) {
    exec_sql(db_, "DELETE FROM bw_provider_price_executions");
    craft_rows(db_, 1, 2);
    EXPECT_TRUE(check_price_execution_counts(db_, generation_).ok());
    exec_sql(db_, change);
    EXPECT_TRUE(corrupt()) << change;
  }
}

TEST_F(PriceTablesTest, JournalCountsMustMatchTheHead) {
  start();
  const auto cells = world_.cells({"claim_not_sent"});
  append_chain(cells, sign_chain(kExecutionId, cells));
  ASSERT_TRUE(replay().ok());
  exec_sql(db_, "INSERT INTO bw_provider_price_journal VALUES(3,X'7b7d')");
  EXPECT_EQ(replay().error().kind, ProfileErrorKind::Corrupt);
  exec_sql(db_, "DELETE FROM bw_provider_price_journal WHERE sequence>=2");
  EXPECT_EQ(replay().error().kind, ProfileErrorKind::Corrupt);
}

TEST_F(PriceTablesTest, AppendsBeyondALifetimeLimitAreRefusedWithThatLimit) {
  start();
  const auto cells = world_.cells({});
  const Envelope prepared = sign_chain(kExecutionId, cells)[0];
  const auto refused_with = [&](LifetimeLimit limit) {
    auto status = append(prepared, ExecutionPhase::Prepared);
    EXPECT_FALSE(status.ok());
    if (status.ok()) return;
    EXPECT_EQ(status.error().kind, ProfileErrorKind::LimitReached);
    EXPECT_EQ(status.error().limit, limit);
    EXPECT_EQ(count_of(db_, "SELECT count(*) FROM bw_provider_price_executions WHERE rig_id='42'"),
              0u);
  };
  craft_rows(db_, 1, 4096);
  refused_with(LifetimeLimit::PriceExecutions);

  exec_sql(db_, "DELETE FROM bw_provider_price_executions");
  const std::size_t stored = write_price_envelope(prepared).value().size();
  craft_bytes_row(db_, "a", 67'108'864 - stored + 1);
  refused_with(LifetimeLimit::PhaseCellBytes);

  exec_sql(db_, "DELETE FROM bw_provider_price_executions");
  exec_sql(db_,
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<36864) "
           "INSERT INTO bw_provider_price_journal SELECT i,X'00' FROM n");
  refused_with(LifetimeLimit::JournalEntries);

  // Exactly the room of the rest of its road left (beside a finished
  // crafted row): written.
  exec_sql(db_, "DELETE FROM bw_provider_price_journal");
  exec_sql(db_, "DELETE FROM bw_provider_price_executions");
  craft_bytes_row(db_, "a", 67'108'864 - stored - kRoadLaterCellReserve - 1);
  exec_sql(db_, "UPDATE bw_provider_price_executions SET terminal=X'00' WHERE execution_id='a'");
  auto tx = SqliteTransaction::begin_immediate(db_);
  ASSERT_TRUE(tx.ok());
  auto a = signed_append(prepared, ExecutionPhase::Prepared);
  const PriceJournalSnapshot next{generation_ + 1, &*a.head, &identity_};
  auto status = append_price_execution_phase(db_, next, a, memo_);
  // Written; the replay then refuses the crafted row, which no journal names.
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().kind, ProfileErrorKind::LimitReached);
  EXPECT_EQ(count_of(db_, "SELECT count(*) FROM bw_provider_price_executions WHERE rig_id='42'"),
            1u);
}

}  // namespace
}  // namespace bw::price_tables_test
