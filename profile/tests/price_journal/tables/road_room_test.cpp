// Room for a whole price road at the journal's real limits: a road starts
// only when everything it (and every other open execution) can still store
// fits, so that no execution is ever left half-way; and the sentence that
// warns before a limit is near.

#include "profile/price_journal/tables/road_room.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <cstdint>
#include <optional>
#include <string>

#include "profile/price_journal/head/journal_head.h"
#include "profile/price_journal/exchanges/pricing_table.h"
#include "profile/tests/price_journal/tables/price_tables_fixture.h"

namespace bw::price_tables_test {
namespace {

using store_test::exec_sql;

// Cases are written as `kCells - left`, so each one states how many bytes are still free rather
// than how many are used.
constexpr std::uint64_t kCells = kMaxPriceTableBytes;
// The reserve of a whole Apply road (prepared cell included).
constexpr std::uint64_t kApplyCells = kRoadPreparedCellReserve + kRoadLaterCellReserve;

// The kind check is non-fatal: a failure of another kind is reported here and its limit is still
// returned, so the caller's comparison runs and prints the case name.
std::optional<LifetimeLimit> refusal(const ProfileStatus& status) {
  if (status.ok()) return std::nullopt;
  EXPECT_EQ(status.error().kind, ProfileErrorKind::LimitReached);
  return status.error().limit;
}

// Cases come in pairs one unit apart, the last usage that fits and the first that does not, so an
// off-by-one in check_road_room fails one of the two.
TEST(RoadRoom, ARoadStartsOnlyWhenAllOfItStillFits) {
  using L = LifetimeLimit;
  using S = PriceRoadStart;
  struct Case {
    const char* name;
    // Filled by position: executions, open executions, cell bytes, entries, pricing rows. Swapping
    // two numbers still compiles but tests another limit.
    PriceJournalUsage usage;
    S start;
    // Only the Prepared cases give a size, because the cell is already built by then. Apply and
    // Cycle pass 0 and are measured against kRoadPreparedCellReserve instead.
    std::uint64_t new_cell = 0;
    std::optional<L> refused;
  };
  // The boundaries show what each start needs. Free pricing rows: 10 for a cycle, 8 for an Apply,
  // 4 once prepared. An Apply needs 18 free entries, while 16 are enough once prepared. An open
  // execution holds back a further kRoadLaterCellReserve of cell bytes. In the last case new_cell
  // is the largest 64-bit value, so adding any reserve to it would wrap to a small number; it must
  // be refused, not wrapped.
  const Case cases[] = {
      {"an empty journal", {}, S::Cycle, 0, std::nullopt},
      // The store that once stranded an execution at its server claim.
      {"29,622 bytes left: prepared", {1584, 0, kCells - 29'622, 14'268, 4'000 - 100}, S::Prepared, 9'513, L::PhaseCellBytes},
      {"29,622 bytes left: Apply", {1584, 0, kCells - 29'622, 14'268, 100}, S::Apply, 0, L::PhaseCellBytes},
      {"29,622 bytes left: cycle", {1584, 0, kCells - 29'622, 14'268, 100}, S::Cycle, 0, L::PhaseCellBytes},
      {"prepared with exactly the rest of its road left", {10, 0, kCells - 9'513 - kRoadLaterCellReserve, 90, 30},
       S::Prepared, 9'513, std::nullopt},
      {"prepared one byte short", {10, 0, kCells - 9'513 - kRoadLaterCellReserve + 1, 90, 30}, S::Prepared, 9'513,
       L::PhaseCellBytes},
      {"Apply with exactly a road left", {10, 0, kCells - kApplyCells, 90, 30}, S::Apply, 0, std::nullopt},
      {"Apply one byte short", {10, 0, kCells - kApplyCells + 1, 90, 30}, S::Apply, 0, L::PhaseCellBytes},
      {"another open execution keeps the rest of its own road",
       {10, 1, kCells - kApplyCells, 90, 30}, S::Apply, 0, L::PhaseCellBytes},
      {"... and fits beside it", {10, 1, kCells - kApplyCells - kRoadLaterCellReserve, 90, 30}, S::Apply, 0,
       std::nullopt},
      {"the last execution", {kMaxPriceExecutions - 1, 0, 0, 0, 0}, S::Apply, 0, std::nullopt},
      {"no execution left", {kMaxPriceExecutions, 0, 0, 0, 0}, S::Apply, 0, L::PriceExecutions},
      {"no execution left for prepared", {kMaxPriceExecutions, 0, 0, 0, 0}, S::Prepared, 100, L::PriceExecutions},
      {"entries for a whole road", {1, 0, 0, kMaxPriceJournalEntries - 18, 0}, S::Apply, 0, std::nullopt},
      {"entries one short", {1, 0, 0, kMaxPriceJournalEntries - 17, 0}, S::Apply, 0, L::JournalEntries},
      {"entries after prepared", {1, 0, 0, kMaxPriceJournalEntries - 16, 0}, S::Prepared, 100, std::nullopt},
      {"pricing rows for an Apply", {1, 0, 0, 9, kMaxPricingRows - 8}, S::Apply, 0, std::nullopt},
      {"pricing rows one short of an Apply", {1, 0, 0, 9, kMaxPricingRows - 7}, S::Apply, 0, L::PricingRows},
      {"pricing rows for a cycle", {1, 0, 0, 9, kMaxPricingRows - 10}, S::Cycle, 0, std::nullopt},
      {"pricing rows one short of a cycle", {1, 0, 0, 9, kMaxPricingRows - 9}, S::Cycle, 0, L::PricingRows},
      {"pricing rows after prepared", {1, 0, 0, 9, kMaxPricingRows - 4}, S::Prepared, 100, std::nullopt},
      {"pricing rows one short after prepared", {1, 0, 0, 9, kMaxPricingRows - 3}, S::Prepared, 100, L::PricingRows},
      {"past every limit: executions named first",
       {kMaxPriceExecutions + 1, 5, kCells + 1, kMaxPriceJournalEntries + 1, kMaxPricingRows + 1}, S::Cycle, 0,
       L::PriceExecutions},
      {"a cell too large to count", {0, 0, 0, 0, 0}, S::Prepared, std::numeric_limits<std::uint64_t>::max(), L::PhaseCellBytes},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(check_road_room(c.usage, c.start, c.new_cell)), c.refused) << c.name;
  }
}

// The reserve covers a real road: the stored cells of the listing world's
// longest roads, phase by phase, and one journal entry each.
TEST_F(PriceTablesTest, TheReserveCoversTheLongestRealRoads) {
  // The prepared phase is not listed, since sign_chain puts it first in every chain. The last
  // names differ from road to road, which is why names.back() is enough to identify a failing one.
  const std::vector<std::vector<std::string>> roads = {
      {"claim_dispatch", "server", "provider", "out_submitted", "readback", "settlement", "t_settled"},
      {"claim_dispatch", "server", "provider", "out_refused", "readback", "t_attempted"},
      {"claim_dispatch", "server", "t_post_claim"},
      {"claim_not_sent", "t_not_sent"},
  };
  for (const auto& names : roads) {
    const auto cells = world_.cells(names);
    const auto chain = sign_chain(kExecutionId, cells);
    std::uint64_t later = 0;
    // Starts at 1 because chain[0] is the prepared cell, which has a reserve of its own and is
    // checked separately below.
    for (std::size_t i = 1; i < chain.size(); ++i) later += write_price_envelope(chain[i]).value().size();
    EXPECT_LE(write_price_envelope(chain[0]).value().size(), kRoadPreparedCellReserve) << names.back();
    EXPECT_LE(later, kRoadLaterCellReserve) << names.back();
    EXPECT_LE(chain.size() - 1, kRoadLaterPhases) << names.back();
  }
}

// Runs the room check against real SQLite tables, with usage made up by filler rows instead of
// being passed in as numbers.
class RoadRoomTables : public PriceTablesTest {
 protected:
  void SetUp() override {
    PriceTablesTest::SetUp();
    start();
    // Creates the pricing table only if start() has not left one, so the fixture works either way.
    if (count_of(db_, "SELECT count(*) FROM sqlite_master WHERE name='bw_native_pricing'") == 0) {
      exec_sql(db_, std::string(pricing_table_sql()));
    }
    // With no phase names the chain holds just the prepared cell. Its real written size goes into
    // stored_, which lets the cases below place the limit to the byte.
    const auto cells = world_.cells({});
    prepared_ = sign_chain(kExecutionId, cells)[0];
    stored_ = write_price_envelope(prepared_).value().size();
  }

  // A finished crafted execution of `bytes` bytes: it counts against the
  // cell limit and is no open road.
  void fill_cells(std::uint64_t bytes) {
    // The blob takes bytes - 1 and the one-byte terminal cell supplies the rest, so the row counts
    // as exactly `bytes`. `bytes` must be at least 1, or the unsigned subtraction wraps. The
    // non-null terminal is what keeps the row from counting as open.
    exec_sql(db_, "INSERT INTO bw_provider_price_executions(execution_id,key_hash,rig_id,prepared,terminal,"
                  "created_generation) VALUES('filler','k','r',zeroblob(" +
                      std::to_string(bytes - 1) + "),X'00',1)");
  }
  void fill_pricing_rows(std::uint64_t n) {
    // The recursive query yields its first row before it tests the bound, so n = 0 would still
    // insert one row. Numbering restarts at r00001 on each call, so tests empty the table before
    // filling it again.
    if (n == 0) return;
    exec_sql(db_, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(n) +
                      ") INSERT INTO bw_native_pricing(request_id,prepared_generation,request) "
                      "SELECT printf('r%05d',i),1,x'01' FROM n");
  }
  // The filler row has rig_id 'r', so this counts only rows of the execution under test.
  std::uint64_t ours() {
    return count_of(db_, "SELECT count(*) FROM bw_provider_price_executions WHERE rig_id='42'");
  }

  Envelope prepared_;
  std::size_t stored_ = 0;
};

TEST_F(RoadRoomTables, PreparedIsRefusedBeforeAnythingIsWrittenUnlessTheRoadFits) {
  struct Case {
    const char* name;
    // A value of kCells means the cell table stays empty and no filler is inserted.
    std::uint64_t cells_left;
    std::uint64_t pricing_rows;
    bool written;
  };
  // The third case leaves all cell bytes free, so only the pricing rows can cause its refusal. The
  // last case sits on both boundaries at once: one byte or one row less would be refused.
  const Case cases[] = {
      {"29,622 bytes of phase cells left", 29'622, 0, false},
      {"one byte short of the rest of the road", stored_ + kRoadLaterCellReserve - 1, 0, false},
      {"3 pricing exchanges left of the 4 the road needs", kCells, kMaxPricingRows - 3, false},
      {"just enough room: cells and pricing exchanges", stored_ + kRoadLaterCellReserve, kMaxPricingRows - 4,
       true},
  };
  for (const Case& c : cases) {
    exec_sql(db_, "DELETE FROM bw_provider_price_executions");
    exec_sql(db_, "DELETE FROM bw_native_pricing");
    if (c.cells_left < kCells) fill_cells(kCells - c.cells_left);
    fill_pricing_rows(c.pricing_rows);
    const PriceJournalUsage usage = read_price_journal_usage(db_).value();
    // These three checks prove the setup before the append. The open count matters most: if the
    // filler counted as open, it would hold back another kRoadLaterCellReserve and move the byte
    // boundary.
    EXPECT_EQ(usage.cell_bytes, kCells - std::min(c.cells_left, kCells)) << c.name;
    EXPECT_EQ(usage.pricing_rows, c.pricing_rows) << c.name;
    EXPECT_EQ(usage.open_executions, 0u) << c.name;

    auto tx = SqliteTransaction::begin_immediate(db_);
    ASSERT_TRUE(tx.ok());
    auto a = signed_append(prepared_, ExecutionPhase::Prepared);
    const PriceJournalSnapshot next{generation_ + 1, &*a.head, &identity_};
    auto status = append_price_execution_phase(db_, next, a, memo_);
    if (c.written) {
      // Written; the replay then refuses the crafted filler, which no
      // journal entry names.
      EXPECT_TRUE(status.ok() || status.error().kind != ProfileErrorKind::LimitReached) << c.name;
      // Read on the connection that holds the open transaction, so the new row is visible without
      // a commit.
      EXPECT_EQ(ours(), 1u) << c.name;
    } else {
      ASSERT_FALSE(status.ok()) << c.name;
      EXPECT_EQ(status.error().kind, ProfileErrorKind::LimitReached) << c.name;
      // The test has not ended its transaction yet, so these zeros do not come from a rollback of
      // `tx`.
      EXPECT_EQ(ours(), 0u) << c.name;
      EXPECT_EQ(journal_rows(), 0u) << c.name;
    }
  }
}

TEST_F(RoadRoomTables, UsageCountsTheLiveTables) {
  // One phase after prepared gives two journal entries but no terminal cell, so the execution
  // counts as open and its bytes are the two cells summed below.
  const auto cells = world_.cells({"claim_not_sent"});
  append_chain(cells, sign_chain(kExecutionId, cells));
  fill_pricing_rows(5);
  const PriceJournalUsage usage = read_price_journal_usage(db_).value();
  EXPECT_EQ(usage.executions, 1u);
  EXPECT_EQ(usage.open_executions, 1u);
  EXPECT_EQ(usage.entries, 2u);
  EXPECT_EQ(usage.pricing_rows, 5u);
  EXPECT_EQ(usage.cell_bytes, count_of(db_, "SELECT sum(length(prepared)+length(claim_started)) "
                                            "FROM bw_provider_price_executions"));
  // Past the table's limit the count stops one above it.
  exec_sql(db_, "DELETE FROM bw_native_pricing");
  // With a limit of 4,096 this inserts 4,106 rows and reads back 4,097: enough to show the limit
  // is passed, without an exact total.
  fill_pricing_rows(kMaxPricingRows + 10);
  EXPECT_EQ(read_price_journal_usage(db_).value().pricing_rows, kMaxPricingRows + 1);

  // Before the first Apply neither price table exists.
  exec_sql(db_, "DROP TABLE bw_provider_price_executions");
  exec_sql(db_, "DROP TABLE bw_provider_price_journal");
  exec_sql(db_, "DROP TABLE bw_native_pricing");
  // Missing tables read as zero usage and not as an error; value() relies on that.
  EXPECT_EQ(read_price_journal_usage(db_).value(), PriceJournalUsage{});
}

TEST(RoadRoom, TheWarningNamesTheFullestLimitPast80Percent) {
  struct Case {
    const char* name;
    PriceJournalUsage usage;
    std::optional<LifetimeLimit> named;
    unsigned percent = 0;
  };
  // 80% of 4,096 is 3,276.8, so 3,276 gives no warning and 3,277 does, shown as 80 because
  // percentages round down. The 95% case rounds its byte count up, since rounding down would show
  // 94. Its 3,500 pricing rows are also past 80%, at about 85%, but the fuller limit is the one
  // named.
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"exactly 80% of every limit", {3'276, 0, kCells / 5 * 4, 29'491, 3'276}, std::nullopt},
      {"pricing rows just past 80%", {0, 0, 0, 0, 3'277}, LifetimeLimit::PricingRows, 80},
      {"phase cells at 95%", {0, 0, (kCells * 95 + 99) / 100, 0, 3'500}, LifetimeLimit::PhaseCellBytes, 95},
      {"executions full", {kMaxPriceExecutions, 0, 0, 0, 0}, LifetimeLimit::PriceExecutions, 100},
      {"entries past their limit", {0, 0, 0, kMaxPriceJournalEntries + 5, 0}, LifetimeLimit::JournalEntries, 100},
  };
  for (const Case& c : cases) {
    const auto fullest = fullest_journal_limit(c.usage);
    // Fatal on a mismatch, because c.named is dereferenced below whenever a limit was found.
    ASSERT_EQ(fullest.has_value(), c.named.has_value()) << c.name;
    if (!fullest) continue;
    EXPECT_EQ(fullest->limit, *c.named) << c.name;
    EXPECT_EQ(fullest->percent, c.percent) << c.name;
  }
  EXPECT_EQ(journal_limit_warning({LifetimeLimit::PricingRows, 3'400, kMaxPricingRows, 83}),
            "This profile has used 83% of its limit of 4,096 pricing exchanges. Price changes stop shortly "
            "before it is reached; saved data is retained.");
  // Used and maximum are both 1 here, yet the text must say 90% and 64 MiB: the percentage is
  // taken from its field, not worked out again, and the size follows from the kind of limit.
  EXPECT_NE(journal_limit_warning({LifetimeLimit::PhaseCellBytes, 1, 1, 90}).find("90% of its limit of 64 MiB"),
            std::string::npos);
}

}  // namespace
}  // namespace bw::price_tables_test
