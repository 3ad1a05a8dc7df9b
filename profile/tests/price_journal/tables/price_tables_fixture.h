#pragma once
// A scratch customer database with the price execution tables started
// under a genesis head, and the steps that append signed phases to it the
// way a profile change does: entry and head signed after the current head,
// the generation raised by one, the append run in one transaction.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "profile/price_journal/tables/price_replay_memo.h"
#include "profile/price_journal/tables/price_tables.h"
#include "profile/price_journal/tables/price_tables_sql.h"
#include "profile/tests/price_journal/tables/verification_counters_test_peer.h"
#include "profile/tests/price_journal/execution/execution_fixture.h"
#include "profile/tests/price_journal/head/journal_head_fixture.h"
#include "profile/tests/store/schema/store_test_db.h"

namespace bw::price_tables_test {

using namespace execution_test;

inline std::uint64_t count_of(SqliteConnection& db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
  std::uint64_t n = 0;
  if (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
    n = static_cast<std::uint64_t>(sqlite3_column_int64(s, 0));
  }
  sqlite3_finalize(s);
  return n;
}

class PriceTablesTest : public store_test::ScratchDb {
 protected:
  void SetUp() override {
    ScratchDb::SetUp();
    identity_ = derive_identity_binding(testing::installation_key().public_key());
  }

  PriceJournalSnapshot snapshot() const { return {generation_, head_ ? &*head_ : nullptr, &identity_}; }

  void start() {
    head_ = journal_test::genesis(generation_);
    ++generation_;
    auto tx = SqliteTransaction::begin_immediate(db_);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(create_price_execution_tables(db_, snapshot(), *head_).ok());
    ASSERT_TRUE(tx->commit().ok());
  }

  // The append of `envelope` for `phase`, signed for the journal after the
  // current head at the next generation.
  PriceExecutionAppend signed_append(const Envelope& envelope, ExecutionPhase phase,
                                     const std::string& rig_id = "42") {
    PriceExecutionAppend a{kKeyHash, rig_id, envelope, std::nullopt, std::nullopt, phase};
    auto signed_a = sign_price_journal_entry(std::move(a), *head_, generation_ + 1,
                                             testing::installation_key(),
                                             testing::installation_verifier());
    EXPECT_TRUE(signed_a.ok());
    return std::move(signed_a).value();
  }

  // Runs the append as one change; the head and generation move only when
  // it wrote a journal row and committed.
  ProfileStatus apply(const PriceExecutionAppend& a) {
    const std::uint64_t rows_before = journal_rows();
    const PriceJournalSnapshot next{generation_ + 1, &*a.head, &identity_};
    auto tx = SqliteTransaction::begin_immediate(db_);
    EXPECT_TRUE(tx.ok());
    auto status = append_price_execution_phase(db_, next, a, memo_);
    if (!status.ok()) return status;
    EXPECT_TRUE(tx->commit().ok());
    if (journal_rows() > rows_before) {
      head_ = *a.head;
      ++generation_;
    }
    return status;
  }

  ProfileStatus append(const Envelope& envelope, ExecutionPhase phase,
                       const std::string& rig_id = "42") {
    return apply(signed_append(envelope, phase, rig_id));
  }

  // Appends every envelope of a chain in order.
  void append_chain(const std::vector<Cell>& cells, const std::vector<Envelope>& chain,
                    const std::string& rig_id = "42") {
    ASSERT_EQ(cells.size(), chain.size());
    for (std::size_t i = 0; i < chain.size(); ++i) {
      auto status = append(chain[i], cells[i].phase, rig_id);
      ASSERT_TRUE(status.ok()) << execution_phase_name(cells[i].phase) << ": "
                               << profile_error_debug_text(status.error());
    }
  }

  // Runs `f` inside a transaction that is then rolled back.
  template <class F>
  auto rolled_back(F f) {
    auto tx = SqliteTransaction::begin_immediate(db_);
    EXPECT_TRUE(tx.ok());
    return f();
  }

  ProfileResult<std::vector<OpenPriceExecution>> replay() {
    return verify_price_journal_replay(db_, snapshot(), memo_);
  }

  std::uint64_t journal_rows() {
    return count_of(db_, "SELECT count(*) FROM bw_provider_price_journal");
  }

  IdentityBinding identity_;
  std::optional<JournalHead> head_;
  std::uint64_t generation_ = 3;
  PriceReplayMemo memo_;
  static const ListingWorld& shared_world() {
    static const ListingWorld world;
    return world;
  }
  const ListingWorld& world_ = shared_world();
};

}  // namespace bw::price_tables_test
