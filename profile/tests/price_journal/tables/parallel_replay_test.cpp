// The checks of a full replay shared out over a few threads: every item is
// answered as a call of its own would answer it, in order, up to the first
// failure; a store with two faulty rows (or entries) is refused for the
// earlier one, with the kind a row-by-row replay gives; what a write frame
// keeps is what it would keep row by row.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "profile/price_journal/tables/check_pipeline.h"
#include "profile/price_journal/tables/parallel_checks.h"
#include "profile/price_journal/tables/price_replay_frame.h"
#include "profile/price_journal/tables/price_replay_memo.h"
#include "profile/price_journal/tables/price_table_rows.h"
#include "profile/tests/price_journal/tables/price_tables_fixture.h"

namespace bw::price_tables_test {
namespace {

using store_test::exec_sql;

// A stored record whose signature no longer verifies (Binding), or whose
// bytes are no JSON at all (Corrupt).
std::string with_bad_signature(std::string stored) {
  const std::string member = "\"signature\":\"";
  const auto at = stored.find(member);
  EXPECT_NE(at, std::string::npos);
  char& c = stored[at + member.size()];
  c = c == 'A' ? 'B' : 'A';
  return stored;
}
std::string unparsable(std::string stored) {
  stored[0] = 'x';
  return stored;
}

TEST(ReplayChecks, EveryItemRunsOnceAndWhatItThrowsStaysAtItsIndex) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{3}, std::size_t{500}}) {
    std::vector<std::atomic<int>> runs(count);
    auto thrown = run_replay_checks(count, [&](std::size_t i) {
      runs[i].fetch_add(1);
      if (i % 97 == 5) throw std::runtime_error("item");
    });
    ASSERT_EQ(thrown.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(runs[i].load(), 1) << i;
      EXPECT_EQ(thrown[i] != nullptr, i % 97 == 5) << i;
    }
  }
  EXPECT_EQ(replay_check_threads(1), 1u);
  EXPECT_LE(replay_check_threads(100'000), kMaxReplayCheckThreads);
}

class ParallelReplayTest : public PriceTablesTest {
 protected:
  // The whole road stored once: its row, and its journal entries as stored.
  void store_road() {
    start();
    const auto cells = world_.cells({"claim_dispatch", "server", "provider", "out_unknown"});
    append_chain(cells, sign_chain(kExecutionId, cells));
    const auto executions = verify_price_journal_replay(db_, snapshot(), memo_);
    ASSERT_TRUE(executions.ok());
    row_ = world_.row({"claim_dispatch", "server", "provider", "out_unknown"});
    for (std::uint64_t s = 1; s <= journal_rows(); ++s) {
      entries_.push_back(read_entry(s));
    }
  }
  std::string read_entry(std::uint64_t sequence) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_.handle(), "SELECT entry FROM bw_provider_price_journal WHERE sequence=?1", -1,
                                 &s, nullptr),
              SQLITE_OK);
    sqlite3_bind_int64(s, 1, static_cast<std::int64_t>(sequence));
    std::string out;
    if (sqlite3_step(s) == SQLITE_ROW) {
      out.assign(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                 static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
    }
    sqlite3_finalize(s);
    return out;
  }

  PriceExecutionRow row_;
  std::vector<std::string> entries_;
};

TEST_F(ParallelReplayTest, ManyItemsAnswerAsOneCallEachUpToTheFirstFailure) {
  ASSERT_NO_FATAL_FAILURE(store_road());
  const auto& verifier = testing::installation_verifier();
  struct Case {
    std::size_t first;
    std::string (*first_fault)(std::string);
    std::size_t second;
    std::string (*second_fault)(std::string);
    ProfileErrorKind kind;
  };
  const Case cases[] = {
      {10, unparsable, 30, with_bad_signature, ProfileErrorKind::Corrupt},
      {10, with_bad_signature, 30, unparsable, ProfileErrorKind::Binding},
      {0, with_bad_signature, 1, unparsable, ProfileErrorKind::Binding},
      {62, unparsable, 63, with_bad_signature, ProfileErrorKind::Corrupt},
  };
  for (const bool framed : {false, true}) {
    for (const Case& c : cases) {
      std::vector<PriceExecutionRow> rows(64, row_);
      rows[c.first].prepared = c.first_fault(rows[c.first].prepared);
      rows[c.second].prepared = c.second_fault(rows[c.second].prepared);
      std::vector<std::string> entries;
      for (std::size_t i = 0; i < 64; ++i) entries.push_back(entries_[i % entries_.size()]);
      entries[c.first] = c.first_fault(entries[c.first]);
      entries[c.second] = c.second_fault(entries[c.second]);

      std::optional<PriceReplayFrame> frame;
      if (framed) frame.emplace();
      const auto decoded = price_rows::decode_framed_rows(rows, verifier);
      ASSERT_EQ(decoded.size(), c.first + 1) << c.first << (framed ? " framed" : "");
      for (std::size_t i = 0; i < c.first; ++i) {
        ASSERT_TRUE(decoded[i].ok()) << i;
        EXPECT_EQ(decoded[i]->latest, decode_price_execution_row(row_, verifier)->latest);
      }
      // The refusal a row-by-row replay meets first, kind and detail.
      EXPECT_EQ(decoded.back().error(), decode_price_execution_row(rows[c.first], verifier).error());
      EXPECT_EQ(decoded.back().error().kind, c.kind);

      const auto read = price_rows::decode_framed_entries(entries, verifier);
      ASSERT_EQ(read.size(), c.first + 1);
      for (std::size_t i = 0; i < c.first; ++i) {
        ASSERT_TRUE(read[i].ok()) << i;
        EXPECT_EQ(*read[i], decode_price_journal_entry(entries[i], verifier).value());
      }
      EXPECT_EQ(read.back().error(), decode_price_journal_entry(entries[c.first], verifier).error());
      EXPECT_EQ(read.back().error().kind, c.kind);
      if (framed) {
        // Only what verified before the failure is kept for the next read.
        EXPECT_NE(frame->find_row(price_row_key(row_, verifier.public_key())), nullptr);
        EXPECT_EQ(frame->find_row(price_row_key(rows[c.first], verifier.public_key())), nullptr);
        EXPECT_EQ(frame->find_entry(journal_entry_key(entries[c.first], verifier.public_key())), nullptr);
        EXPECT_EQ(frame->find_row(price_row_key(rows[c.second], verifier.public_key())), nullptr);
      }
    }
  }
}

TEST(ReplayCheckPipeline, RunsEverySubmittedItemOnceAndDropsWhatIsLeftWhenAbandoned) {
  for (const std::size_t helpers : {std::size_t{0}, std::size_t{1}, replay_pipeline_helpers()}) {
    std::vector<std::atomic<int>> runs(300);
    {
      ReplayCheckPipeline pipeline(helpers);
      for (std::size_t i = 0; i < runs.size(); ++i) pipeline.submit([&runs, i] { runs[i].fetch_add(1); });
      pipeline.finish();
      for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i << " of " << helpers;
      // Abandoned without finish() (a replay that stopped reading early):
      // nothing runs twice, and nothing runs after the pipeline is gone.
      for (std::size_t i = 0; i < runs.size(); ++i) pipeline.submit([&runs, i] { runs[i].fetch_add(1); });
    }
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_LE(runs[i].load(), 2) << i;
  }
  EXPECT_LT(replay_pipeline_helpers(), kMaxReplayCheckThreads);
}

// The pipelined checks, each item checked on a helper and merged in order,
// answer what the batch calls answer, refusal included, and leave the frame
// as they leave it: known items are marked met, new ones kept.
TEST_F(ParallelReplayTest, PipelinedChecksAnswerAsTheBatchCallsAndKeepWhatTheyKeep) {
  ASSERT_NO_FATAL_FAILURE(store_road());
  const auto& verifier = testing::installation_verifier();
  std::vector<PriceExecutionRow> rows(24, row_);
  rows[17].prepared = with_bad_signature(rows[17].prepared);
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < 24; ++i) entries.push_back(entries_[i % entries_.size()]);
  entries[9] = unparsable(entries[9]);
  for (const bool warm : {false, true}) {
    PriceReplayFrame frame;
    if (warm) {
      // The rows and entries before the faults met once already.
      (void)price_rows::decode_framed_rows(std::span<const PriceExecutionRow>(rows.data(), 17), verifier);
      (void)price_rows::decode_framed_entries(std::span<const std::string>(entries.data(), 9), verifier);
    }
    const bool row_known = frame.peek_row(price_row_key(row_, verifier.public_key()), nullptr) != nullptr;
    if (warm) {
      EXPECT_TRUE(row_known);
    }
    std::vector<price_rows::FramedRowCheck> row_checks(rows.size());
    std::vector<price_rows::FramedEntryCheck> entry_checks(entries.size());
    {
      ReplayCheckPipeline pipeline(replay_pipeline_helpers());
      for (std::size_t i = 0; i < rows.size(); ++i) {
        row_checks[i].row = rows[i];
        pipeline.submit([&, i] { price_rows::check_framed_row(row_checks[i], verifier, &frame); });
        entry_checks[i].stored = entries[i];
        pipeline.submit([&, i] { price_rows::check_framed_entry(entry_checks[i], verifier, &frame); });
      }
      pipeline.finish();
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(row_checks[i].known, row_known && i != 17) << i;
      auto merged = price_rows::merge_framed_row(row_checks[i], &frame);
      if (i == 17) {
        ASSERT_FALSE(merged.ok());
        EXPECT_EQ(merged.error(), decode_price_execution_row(rows[17], verifier).error());
        break;
      }
      ASSERT_TRUE(merged.ok()) << i;
      EXPECT_EQ(merged->execution_id(), rows[i].execution_id);
      EXPECT_EQ(merged->latest, decode_price_execution_row(rows[i], verifier)->latest);
      ASSERT_TRUE(row_checks[i].digests && row_checks[i].digests->ok());
      EXPECT_EQ(**row_checks[i].digests, execution_phase_digests_of(*merged).value());
      const PhaseDigests* kept_digests = nullptr;
      EXPECT_NE(frame.peek_row(price_row_key(rows[i], verifier.public_key()), &kept_digests), nullptr) << i;
      EXPECT_NE(kept_digests, nullptr);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const bool merged = price_rows::merge_framed_entry(entry_checks[i], &frame);
      EXPECT_EQ(merged, i != 9) << i;
      if (!merged) break;
      EXPECT_NE(frame.find_entry(journal_entry_key(entries[i], verifier.public_key())), nullptr);
    }
    EXPECT_EQ(frame.peek_row(price_row_key(rows[17], verifier.public_key()), nullptr), nullptr);
    EXPECT_EQ(frame.peek_entry(journal_entry_key(entries[9], verifier.public_key())), nullptr);
    EXPECT_TRUE(frame.holds_entries());
  }
}

// Many stored rows, all faulty in one of two ways: the replay refuses for
// the first row in (created_generation, execution_id) order, exactly as a
// decode of that row alone does, whichever fault the later rows carry.
TEST_F(ParallelReplayTest, AStoreWithManyFaultyRowsIsRefusedForTheFirstInReplayOrder) {
  ASSERT_NO_FATAL_FAILURE(store_road());
  exec_sql(db_, "DELETE FROM bw_provider_price_executions");
  const auto& verifier = testing::installation_verifier();
  for (const bool signature_first : {true, false}) {
    exec_sql(db_, "DELETE FROM bw_provider_price_executions");
    std::vector<PriceExecutionRow> stored;
    for (int i = 0; i < 40; ++i) {
      PriceExecutionRow row = row_;
      row.execution_id = "x" + std::to_string(100 + i);
      const bool bad_signature = (i % 2 == 0) == signature_first;
      row.prepared = bad_signature ? with_bad_signature(row.prepared) : unparsable(row.prepared);
      sqlite3_stmt* s = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db_.handle(),
                                   "INSERT INTO bw_provider_price_executions(execution_id,key_hash,rig_id,prepared,"
                                   "created_generation) VALUES(?1,?2,?3,?4,?5)",
                                   -1, &s, nullptr),
                SQLITE_OK);
      sqlite3_bind_text(s, 1, row.execution_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 2, row.key_hash.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 3, row.rig_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(s, 4, row.prepared.data(), static_cast<int>(row.prepared.size()), SQLITE_TRANSIENT);
      // The last rows inserted come first in replay order.
      sqlite3_bind_int64(s, 5, static_cast<std::int64_t>(generation_) - (i < 20 ? 0 : 1));
      EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
      sqlite3_finalize(s);
      row.later = {};
      stored.push_back(std::move(row));
    }
    // Replay order: created_generation first, so x120 (an even index) leads.
    const PriceExecutionRow& leading = stored[20];
    const ProfileError expected = decode_price_execution_row(leading, verifier).error();
    EXPECT_EQ(expected.kind, signature_first ? ProfileErrorKind::Binding : ProfileErrorKind::Corrupt);
    PriceReplayMemo fresh;
    auto replayed = verify_price_journal_replay(db_, snapshot(), fresh);
    ASSERT_FALSE(replayed.ok());
    EXPECT_EQ(replayed.error(), expected) << signature_first;
    auto loaded = load_price_executions(db_, snapshot());
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), expected);
  }
}

// A store too large for the memo is replayed in one read of its rows in
// table order; faulty rows there (in the table's order or not) are refused
// exactly as the replay in replay order refuses them.
TEST_F(ParallelReplayTest, AStoreTooLargeForTheMemoIsRefusedForTheFirstRowInReplayOrder) {
  ASSERT_NO_FATAL_FAILURE(store_road());
  const auto& verifier = testing::installation_verifier();
  // Enough bytes in each row's armed cell that the memo could never hold
  // the replay of 40 rows.
  const std::string padding(std::size_t{640} * 1024, 'p');
  for (const bool in_table_order : {true, false}) {
    exec_sql(db_, "DELETE FROM bw_provider_price_executions");
    std::vector<PriceExecutionRow> stored;
    for (int i = 0; i < 40; ++i) {
      PriceExecutionRow row = row_;
      row.execution_id = "x" + std::to_string(100 + i);
      row.prepared = i % 2 == 0 ? with_bad_signature(row.prepared) : unparsable(row.prepared);
      row.later = {};
      row.later[0] = padding;
      sqlite3_stmt* s = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db_.handle(),
                                   "INSERT INTO bw_provider_price_executions(execution_id,key_hash,rig_id,prepared,"
                                   "armed,created_generation) VALUES(?1,?2,?3,?4,?5,?6)",
                                   -1, &s, nullptr),
                SQLITE_OK);
      sqlite3_bind_text(s, 1, row.execution_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 2, row.key_hash.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 3, row.rig_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(s, 4, row.prepared.data(), static_cast<int>(row.prepared.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(s, 5, padding.data(), static_cast<int>(padding.size()), SQLITE_STATIC);
      // Out of table order, the last rows inserted come first in replay order.
      const bool earlier = !in_table_order && i >= 20;
      sqlite3_bind_int64(s, 6, static_cast<std::int64_t>(generation_) - (earlier ? 1 : 0));
      EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
      sqlite3_finalize(s);
      stored.push_back(std::move(row));
    }
    const PriceExecutionRow& leading = stored[in_table_order ? 0 : 20];
    const ProfileError expected = decode_price_execution_row(leading, verifier).error();
    EXPECT_EQ(expected.kind, ProfileErrorKind::Binding);
    PriceReplayMemo fresh;
    auto replayed = verify_price_journal_replay(db_, snapshot(), fresh);
    ASSERT_FALSE(replayed.ok());
    EXPECT_EQ(replayed.error(), expected) << in_table_order;
  }
  // Past the counts' limits (here a row of a later generation than the
  // store's), the counts refuse first, as they do for a small store.
  exec_sql(db_, "UPDATE bw_provider_price_executions SET created_generation=created_generation+100 "
                "WHERE execution_id='x139'");
  PriceReplayMemo fresh;
  auto replayed = verify_price_journal_replay(db_, snapshot(), fresh);
  ASSERT_FALSE(replayed.ok());
  EXPECT_EQ(replayed.error().kind, ProfileErrorKind::Corrupt);
}

}  // namespace
}  // namespace bw::price_tables_test
