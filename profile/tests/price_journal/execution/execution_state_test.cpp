// Every row of both state tables walked: a phase combination, signed into a
// chain from real records, evaluates to its state or fails with Binding.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "profile/tests/price_journal/execution/execution_fixture.h"

namespace bw {
namespace {

using execution_test::AuthorityWorld;
using execution_test::ListingWorld;
using S = ExecutionState;

// One row of a state table. The phases are listed in chain order without the leading `prepared`,
// so an empty list means a row that holds only that phase. An absent state is a demand that
// decoding fails, not a row to skip.
struct StateCase {
  std::vector<std::string> phases;  // after `prepared`
  std::optional<ExecutionState> state;  // none: Binding
};

// Labels a case in failure messages, with the implied first phase put back: {"armed", "server"}
// becomes "prepared armed server". Without it a failing row in the loop could not be told from its
// neighbours.
std::string describe(const std::vector<std::string>& phases) {
  std::string out = "prepared";
  for (const auto& p : phases) out += " " + p;
  return out;
}

// Built on the first call and then kept until the process ends, so a problem while building it
// surfaces inside the test that asks for it and not at program start. It is const, since callers
// share the one object.
const ListingWorld& listing_world() {
  static const ListingWorld world;
  return world;
}

// Accepted rows stand beside rows that differ by one phase, which pins down what each phase needs
// before it. With out_submitted, for example, readback then settlement then t_settled gives
// TerminalSettled; leave out the settlement and the same chain is refused. A listing has no armed
// phase at all, unlike the authority table below.
TEST(ExecutionEval, ListingStateTableRows) {
  const ListingWorld& w = listing_world();
  // Phases that lead to the same state need not allow the same next step. Both "server" and
  // "recovered" give ServerClaimRecorded and both may go on to readback or t_post_claim, but
  // "provider" is accepted only after "server". A change to the evaluation that looks at the state
  // alone would therefore break rows here. The outcome matters in the same way: t_attempted closes
  // a chain with out_refused and is refused after out_rejected.
  const std::vector<StateCase> cases = {
      // No claim started: nothing else at all.
      {{}, S::PreparedOnly},
      {{"armed"}, std::nullopt},
      {{"server"}, std::nullopt},
      {{"readback"}, std::nullopt},
      // A not-sent claim start: only its own terminal may follow.
      {{"claim_not_sent"}, S::ClaimStarted},
      {{"claim_not_sent", "t_not_sent"}, S::TerminalNotSent},
      {{"claim_not_sent", "server"}, std::nullopt},
      {{"claim_not_sent", "readback"}, std::nullopt},
      {{"claim_not_sent", "t_post_claim"}, std::nullopt},
      {{"claim_not_sent", "t_observed_terminal"}, std::nullopt},
      // A dispatch claim start closed as not sent after the server claim.
      {{"claim_dispatch", "server", "t_post_claim"}, S::TerminalNotSent},
      {{"claim_dispatch", "recovered", "t_post_claim"}, S::TerminalNotSent},
      {{"claim_dispatch", "t_post_claim"}, std::nullopt},
      {{"claim_dispatch", "server", "provider", "t_post_claim"}, std::nullopt},
      {{"claim_dispatch", "server", "readback", "t_post_claim"}, std::nullopt},
      // A dispatch claim start never answered, closed by a before-claim
      // request: only while no server claim is held, and never for a
      // not-sent claim start.
      {{"claim_dispatch", "t_unanswered_claim"}, S::TerminalNotSent},
      {{"claim_dispatch", "server", "t_unanswered_claim"}, std::nullopt},
      {{"claim_dispatch", "recovered", "t_unanswered_claim"}, std::nullopt},
      {{"claim_not_sent", "t_unanswered_claim"}, std::nullopt},
      // The dispatch road.
      {{"claim_dispatch"}, S::ClaimStarted},
      {{"claim_dispatch", "server"}, S::ServerClaimRecorded},
      {{"claim_dispatch", "recovered"}, S::ServerClaimRecorded},
      {{"claim_dispatch", "provider"}, std::nullopt},
      {{"claim_dispatch", "readback"}, std::nullopt},
      {{"claim_dispatch", "server", "provider"}, S::ProviderClaimRecorded},
      {{"claim_dispatch", "recovered", "provider"}, std::nullopt},
      {{"claim_dispatch", "server", "out_submitted"}, std::nullopt},
      {{"claim_dispatch", "server", "provider", "out_submitted"}, S::WriteOutcomeRecorded},
      {{"claim_dispatch", "server", "provider", "out_rejected"}, S::WriteOutcomeRecorded},
      {{"claim_dispatch", "server", "provider", "out_refused"}, S::WriteOutcomeRecorded},
      {{"claim_dispatch", "server", "provider", "out_unknown"}, S::WriteOutcomeUnknown},
      {{"claim_dispatch", "server", "readback"}, S::ReadbackRecorded},
      {{"claim_dispatch", "recovered", "readback"}, S::ReadbackRecorded},
      {{"claim_dispatch", "server", "provider", "out_unknown", "readback"}, S::ReadbackRecorded},
      {{"claim_dispatch", "server", "provider", "out_submitted", "settlement"}, std::nullopt},
      {{"claim_dispatch", "server", "provider", "out_submitted", "t_settled"}, std::nullopt},
      {{"claim_dispatch", "server", "provider", "out_submitted", "readback", "settlement"},
       S::SettlementRecorded},
      {{"claim_dispatch", "server", "provider", "out_submitted", "readback", "settlement",
        "t_settled"},
       S::TerminalSettled},
      {{"claim_dispatch", "server", "provider", "out_submitted", "readback", "t_settled"},
       std::nullopt},
      {{"claim_dispatch", "server", "provider", "out_refused", "readback", "t_attempted"},
       S::TerminalAttemptedNotApplied},
      {{"claim_dispatch", "server", "provider", "out_refused", "readback", "settlement",
        "t_attempted"},
       std::nullopt},
      {{"claim_dispatch", "server", "provider", "out_rejected", "readback", "t_attempted"},
       std::nullopt},
      {{"claim_dispatch", "server", "provider", "out_unknown", "readback", "t_observed"},
       S::TerminalObservedAfterUnknown},
      {{"claim_dispatch", "server", "provider", "out_unknown", "readback",
        "t_observed_terminal"},
       S::TerminalObservedAfterUnknown},
      {{"claim_dispatch", "server", "provider", "out_submitted", "readback", "t_observed"},
       S::TerminalObservedAfterUnknown},
      {{"claim_dispatch", "server", "provider", "out_unknown", "readback", "settlement",
        "t_observed"},
       std::nullopt},
      {{"claim_dispatch", "server", "readback", "t_not_sent"}, std::nullopt},
  };
  // Each row is decoded from its own stored form, so the state compared below is worked out from
  // the records and no case depends on the one before it.
  for (const StateCase& c : cases) {
    auto result = decode_price_execution_row(w.row(c.phases), testing::installation_verifier());
    if (c.state) {
      // This has to be an ASSERT, because the lines after it read the decoded value, which a
      // failed result does not have. It also ends the test, so the rows after a failing one are
      // not run.
      ASSERT_TRUE(result.ok()) << describe(c.phases) << ": "
                               << profile_error_debug_text(result.error());
      EXPECT_EQ(result->state, *c.state) << describe(c.phases);
      EXPECT_TRUE(result->is_listing());
      // Ties the terminal flag to the last phase slot in both directions. For {"claim_not_sent"}
      // both sides are false, and adding "t_not_sent" makes both true.
      EXPECT_EQ(result->is_terminal(), result->later[7].has_value()) << describe(c.phases);
    } else {
      ASSERT_FALSE(result.ok()) << describe(c.phases);
      // The kind is checked as well as the failure, so that a row refused for another reason, such
      // as Corrupt, does not count as a refusal by the state table.
      EXPECT_EQ(result.error().kind, ProfileErrorKind::Binding) << describe(c.phases);
    }
  }
}

// The authority table differs from the listing one mainly at its start. A dispatch claim is
// accepted only after "armed", while a not-sent claim may follow `prepared` directly or come after
// "armed". From there the order is the same: server, provider, outcome, readback, settlement,
// terminal.
TEST(ExecutionEval, AuthorityStateTableRows) {
  const AuthorityWorld w;
  // Provider and outcome may both be absent before a readback: "armed", "claim_dispatch",
  // "server", "readback" gives ReadbackRecorded. An outcome without its provider claim is refused,
  // and so is a settlement that follows the outcome with no readback between them.
  const std::vector<StateCase> cases = {
      {{}, S::PreparedOnly},
      {{"armed"}, S::Armed},
      {{"server"}, std::nullopt},
      {{"claim_dispatch"}, std::nullopt},  // a dispatch claim needs the armed phase
      {{"claim_not_sent"}, S::ClaimStarted},
      {{"armed", "claim_not_sent"}, S::ClaimStarted},
      {{"claim_not_sent", "t_not_sent"}, S::TerminalNotSent},
      {{"claim_not_sent", "t_settled"}, std::nullopt},
      {{"claim_not_sent", "server"}, std::nullopt},
      {{"armed", "claim_dispatch"}, S::ClaimStarted},
      {{"armed", "claim_dispatch", "server"}, S::ServerClaimRecorded},
      {{"armed", "claim_dispatch", "recovered"}, S::ServerClaimRecorded},
      {{"armed", "claim_dispatch", "provider"}, std::nullopt},
      {{"armed", "claim_dispatch", "server", "provider"}, S::ProviderClaimRecorded},
      {{"armed", "claim_dispatch", "server", "out_accepted"}, std::nullopt},
      {{"armed", "claim_dispatch", "server", "provider", "out_accepted"},
       S::WriteOutcomeRecorded},
      {{"armed", "claim_dispatch", "server", "readback"}, S::ReadbackRecorded},
      {{"armed", "claim_dispatch", "server", "provider", "out_accepted", "settlement"},
       std::nullopt},
      {{"armed", "claim_dispatch", "server", "provider", "out_accepted", "readback",
        "settlement"},
       S::SettlementRecorded},
      {{"armed", "claim_dispatch", "server", "provider", "out_accepted", "readback",
        "settlement", "t_settled"},
       S::TerminalSettled},
      {{"armed", "claim_dispatch", "server", "provider", "out_accepted", "readback",
        "t_settled"},
       std::nullopt},
      {{"armed", "claim_dispatch", "server", "readback", "settlement", "t_not_sent"},
       std::nullopt},
      {{"armed", "claim_dispatch", "server", "readback", "settlement", "t_attempted"},
       std::nullopt},
  };
  for (const StateCase& c : cases) {
    auto result = decode_price_execution_row(w.row(c.phases), testing::installation_verifier());
    if (c.state) {
      // Guards the reads of the decoded value below, as in the listing test, and stops at the
      // first row that should decode but does not.
      ASSERT_TRUE(result.ok()) << describe(c.phases) << ": "
                               << profile_error_debug_text(result.error());
      EXPECT_EQ(result->state, *c.state) << describe(c.phases);
      EXPECT_FALSE(result->is_listing());
      // The pointer is dereferenced on the next line, so a null here must end the test and not
      // merely be recorded.
      ASSERT_NE(result->price_authority, nullptr);
      EXPECT_EQ(result->price_authority->rig_id, "123");
    } else {
      // Reading the error is meaningful only once the result is known to have failed, hence ASSERT
      // before the check of its kind.
      ASSERT_FALSE(result.ok()) << describe(c.phases);
      EXPECT_EQ(result.error().kind, ProfileErrorKind::Binding) << describe(c.phases);
    }
  }
}

}  // namespace
}  // namespace bw
