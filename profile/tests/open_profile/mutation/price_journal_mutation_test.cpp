// The price journal through profile mutations: the first head and its
// tables, then phases built by the phase builders, each committed with the
// next generation and handed back replayed; a phase refused by its
// write-once cell leaves the store file as it was.

#include <gtest/gtest.h>

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/price_journal/tables/price_replay_memo.h"
#include "profile/tests/open_profile/mutation/mutation_store_fixture.h"
#include "profile/tests/open_profile/mutation/price_road.h"

namespace bw::profile_mutation_test {
namespace {

class PriceJournalMutation : public MutationStore {
 protected:
  // The phase signed for the journal after the stored head, at the next
  // generation.
  AppendPricePhase journaled(PriceExecutionAppend append, std::uint64_t stored) {
    auto signed_append = sign_price_journal_entry(
        std::move(append), *document_.provider_price_journal_head, stored + 1,
        testing::installation_key(), testing::installation_verifier());
    EXPECT_TRUE(signed_append.ok());
    return AppendPricePhase{std::move(signed_append).value()};
  }

  std::optional<AppendPricePhase> other_;
};

TEST_F(PriceJournalMutation, PhasesCommitAndReplay) {
  auto store = open();
  ASSERT_TRUE(store.ok());
  auto started = commit(*store, 0, StartPriceJournal{genesis_head(0)});
  ASSERT_TRUE(started.ok()) << profile_error_debug_text(started.error());
  EXPECT_TRUE(started->executions.empty());
  ASSERT_TRUE(document_.provider_price_journal_head);
  // A second first head.
  EXPECT_EQ(commit(*store, 1, StartPriceJournal{genesis_head(1)}).error().kind,
            ProfileErrorKind::Conflict);

  auto prepared = road_prepared();
  ASSERT_TRUE(prepared.ok());
  auto first = commit(*store, 1, journaled(std::move(prepared).value(), 1));
  ASSERT_TRUE(first.ok()) << profile_error_debug_text(first.error());
  EXPECT_EQ(first->generation, 2U);
  ASSERT_EQ(first->executions.size(), 1U);
  EXPECT_EQ(first->executions[0].state, ExecutionState::PreparedOnly);

  auto claim = road_dispatch_claim(first->executions[0]);
  ASSERT_TRUE(claim.ok());
  const AppendPricePhase claim_phase = journaled(*claim, 2);
  auto second = commit(*store, 2, claim_phase);
  ASSERT_TRUE(second.ok()) << profile_error_debug_text(second.error());
  ASSERT_EQ(second->executions.size(), 1U);
  EXPECT_EQ(second->executions[0].state, ExecutionState::ClaimStarted);
  EXPECT_EQ(document_.provider_price_journal_head->sequence, 2U);
}

// A second claim start for the filled cell, journaled after the stored head.
TEST_F(PriceJournalMutation, AFilledCellIsRefusedAndTheFileKeepsItsBytes) {
  {
    auto store = open();
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(commit(*store, 0, StartPriceJournal{genesis_head(0)}).ok());
    auto prepared = road_prepared();
    ASSERT_TRUE(prepared.ok());
    auto first = commit(*store, 1, journaled(std::move(prepared).value(), 1));
    ASSERT_TRUE(first.ok());
    auto claim = road_dispatch_claim(first->executions[0]);
    ASSERT_TRUE(claim.ok());
    ASSERT_TRUE(commit(*store, 2, journaled(*claim, 2)).ok());
    auto other = road_not_sent_claim(first->executions[0]);
    ASSERT_TRUE(other.ok());
    other_ = journaled(*other, 3);
  }
  // The connection is closed: the file is read beside no lock.
  const std::string before = file_digest();
  {
    auto store = open();
    ASSERT_TRUE(store.ok());
    auto refused = commit(*store, 3, *other_);
    EXPECT_EQ(refused.error().kind, ProfileErrorKind::Conflict);
    EXPECT_EQ(stored_generation(*store), 3U);
  }
  EXPECT_EQ(file_digest(), before);
}

void expect_same_executions(const PriceExecutionList& got, const PriceExecutionList& full) {
  ASSERT_EQ(got.size(), full.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, full[i].kind);
    EXPECT_EQ(got[i].state, full[i].state);
    EXPECT_EQ(got[i].key_hash, full[i].key_hash);
    EXPECT_EQ(got[i].rig_id, full[i].rig_id);
    EXPECT_EQ(got[i].prepared, full[i].prepared);
    EXPECT_EQ(got[i].latest, full[i].latest);
    EXPECT_EQ(got[i].later, full[i].later);
  }
}

// The verification after a change keeps its replay where the handle's next
// read finds it. A write that appended a phase, kept that replay and then
// rolled back leaves a store whose change mark matches the kept one (the
// change count never goes down): the next read must replay what is stored.
TEST_F(PriceJournalMutation, AReplayKeptInsideARolledBackWriteIsNeverAnswered) {
  std::vector<OpenPriceExecution> read_after;
  std::uint64_t generation_after = 0;
  {
    auto store = open();
    ASSERT_TRUE(store.ok());
    auto handle = ProfileHandle::open_store(std::move(*store), admission(), {}, profile_load_checks());
    ASSERT_TRUE(handle.ok());
    auto started = handle->commit_profile_mutation(0, ProfileMutation{StartPriceJournal{genesis_head(0)}});
    ASSERT_TRUE(started.ok());
    document_ = started->snapshot.document;
    auto prepared = road_prepared();
    ASSERT_TRUE(prepared.ok());
    auto first = handle->commit_profile_mutation(1, ProfileMutation{journaled(std::move(prepared).value(), 1)});
    ASSERT_TRUE(first.ok());
    document_ = first->snapshot.document;
    auto listed = handle->load_open_price_executions();
    ASSERT_TRUE(listed.ok());
    auto claim = road_dispatch_claim(listed->front());
    ASSERT_TRUE(claim.ok());
    const ProfileMutationStep append = profile_mutation_step(journaled(*claim, 2));

    struct Case {
      const char* what;
      ProfileErrorKind refusal;
    };
    // Twice, so that the second write starts from the read after the first.
    for (const Case& c : {Case{"refused as pending", ProfileErrorKind::Pending},
                          Case{"refused as a conflict", ProfileErrorKind::Conflict}}) {
      SCOPED_TRACE(c.what);
      ExecutionState seen = ExecutionState::PreparedOnly;
      auto refused = handle->commit_profile_mutation(2, [&](ProfileWriteContext& frame) -> ProfileStatus {
        if (auto applied = append(frame); !applied) return applied;
        seen = frame.state.executions().front().state;
        return profile_error(c.refusal);
      });
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.error().profile.kind, c.refusal);
      EXPECT_EQ(seen, ExecutionState::ClaimStarted);  // the kept replay held the claim
      ASSERT_TRUE(handle->usable());
      auto read = handle->read_profile_state();
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(read->snapshot.generation, 2U);
      ASSERT_EQ(read->executions().size(), 1U);
      EXPECT_EQ(read->executions().front().state, ExecutionState::PreparedOnly);
      read_after = read->executions().copy();
      generation_after = read->snapshot.generation;
    }
  }
  // A full replay on a fresh connection with an empty memo finds the same.
  auto store = open();
  ASSERT_TRUE(store.ok());
  PriceReplayMemo empty;
  auto fresh = load_verified_profile(store->connection(), binding_, {}, profile_load_checks(empty));
  ASSERT_TRUE(fresh.ok()) << profile_error_debug_text(fresh.error());
  EXPECT_EQ(fresh->snapshot.generation, generation_after);
  expect_same_executions(read_after, fresh->executions());
}

}  // namespace
}  // namespace bw::profile_mutation_test
