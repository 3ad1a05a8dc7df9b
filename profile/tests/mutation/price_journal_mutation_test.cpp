// The price journal through profile mutations: the first head and its
// tables, then phases built by the phase builders, each committed with the
// next generation and handed back replayed; a phase refused by its
// write-once cell leaves the store file as it was.

#include <gtest/gtest.h>

#include "profile/tests/mutation/mutation_store_fixture.h"
#include "profile/tests/mutation/price_road.h"

namespace bw {
namespace {

using namespace profile_mutation_test;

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

}  // namespace
}  // namespace bw
