// What the owner is told of an Apply left unfinished: its rig, its price and
// how far it got, by the last phase its journal holds.

#include "app/pricing/reconciliation/interrupted_apply.h"
#include "profile/price_journal/archive/sealed_byte_packing.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "app/tests/pricing/listing_execution_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace bw {
namespace {

// These tests build open price executions in chosen states and check two functions over them:
// describe_interrupted_apply, which turns one execution into the sentence shown to the owner, and
// find_interrupted_apply, which picks such an execution out of a list. The sentence is fixed text
// around the rig, the price and a clause chosen by the state, so each expectation spells it out
// whole. No profile or service takes part; the rows exist only in memory.
OpenPriceExecution listing_execution(ExecutionState state) {
  return listing_execution_of("101", "0.00010404", state);
}

TEST(InterruptedApply, EachPhaseSaysWhatBecameOfTheApply) {
  struct Case {
    const char* phase;
    ExecutionState state;
    std::string_view clause;
  };
  // Nine states share four clauses. The wording turns at ProviderClaimRecorded: up to
  // ServerClaimRecorded the Apply counts as unsent, from there its outcome is unknown until one is
  // recorded.
  const Case cases[] = {
      {"prepared only", ExecutionState::PreparedOnly, kApplyLeftUnsent},
      {"armed", ExecutionState::Armed, kApplyLeftUnsent},
      {"claim stored", ExecutionState::ClaimStarted, kApplyLeftUnsent},
      {"claim answered", ExecutionState::ServerClaimRecorded, kApplyLeftUnsent},
      {"write sent, outcome unknown", ExecutionState::ProviderClaimRecorded, kApplyLeftUnknown},
      {"outcome recorded as unknown", ExecutionState::WriteOutcomeUnknown, kApplyLeftUnknown},
      {"outcome recorded", ExecutionState::WriteOutcomeRecorded, kApplyLeftSent},
      {"read back", ExecutionState::ReadbackRecorded, kApplyLeftSent},
      {"settled, not ended", ExecutionState::SettlementRecorded, kApplyLeftSettled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    EXPECT_EQ(describe_interrupted_apply(listing_execution(c.state)),
              "The Apply for rig 101 at 0.00010404 BTC did not finish. " + std::string(c.clause) +
                  " It is reconciled once the account session is signed in; nothing is sent twice.");
  }
}

// Signed in, the sentence no longer waits for a sign-in that has happened.
TEST(InterruptedApply, ASignedInSessionIsNotAskedToSignIn) {
  // The second argument changes only the closing sentence; the clause for the recorded outcome
  // stays as it is without a session.
  EXPECT_EQ(describe_interrupted_apply(listing_execution(ExecutionState::WriteOutcomeRecorded), true),
            "The Apply for rig 101 at 0.00010404 BTC did not finish. " + std::string(kApplyLeftSent) +
                " The account session is signed in, and it is reconciled at its next try; nothing is sent twice.");
}

TEST(InterruptedApply, OnlyAListingExecutionNotYetEndedIsOne) {
  PriceExecutionList::Vector rows;
  rows.push_back(listing_execution(ExecutionState::TerminalSettled));
  rows.push_back(listing_execution(ExecutionState::TerminalNotSent));
  // PreparedOnly is an open state, so this row can be passed over only for being an authority
  // without a listing, not for having ended.
  OpenPriceExecution authority = listing_execution(ExecutionState::PreparedOnly);
  authority.kind = ExecutionKind::PriceAuthority;
  authority.listing.reset();
  rows.push_back(authority);
  EXPECT_EQ(find_interrupted_apply(PriceExecutionList(rows)), nullptr);

  OpenPriceExecution open = listing_execution(ExecutionState::ClaimStarted);
  // The other rows carry rig 101, so 102 proves which row was found.
  open.rig_id = "102";
  rows.push_back(open);
  // The list is a named local because the returned pointer is read after the call.
  const PriceExecutionList executions(rows);
  const OpenPriceExecution* found = find_interrupted_apply(executions);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->rig_id, "102");
}

}  // namespace
}  // namespace bw
