/*
 * Decodes fixture rows into executions and checks what the views read out of them: the digests of
 * the filled phases in succession order, the closing receipt, and the prewrite price of an
 * authority execution. A fixture world turns a list of step names into a row, the row is decoded
 * with the installation verifier, and the decoded execution goes to the view under test. Both the
 * listing and the authority form are run, since some views answer for just one of them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profile/price_journal/execution/execution_views.h"
#include "profile/price_journal/builders/receipt_and_prewrite.h"
#include "profile/tests/price_journal/execution/execution_fixture.h"

namespace bw {
namespace {

using execution_test::AuthorityWorld;
using execution_test::bytes_of;
using execution_test::kExecutionId;
using execution_test::ListingWorld;

// For rows that must decode: the result is unwrapped unchecked, so the broken row below calls the
// decoder itself.
OpenPriceExecution decoded_execution(const PriceExecutionRow& row) {
  return decode_price_execution_row(row, testing::installation_verifier()).value();
}

TEST(ExecutionViews, PhaseDigestsListFilledPhasesInOrder) {
  const ListingWorld w;
  const AuthorityWorld a;
  const std::vector<OpenPriceExecution> executions = {
      decoded_execution(w.row({"claim_dispatch", "server", "provider", "out_unknown", "readback"})),
      decoded_execution(a.row({})),
  };
  auto digests = execution_phase_digests(executions);
  ASSERT_TRUE(digests.ok());
  ASSERT_EQ(digests->size(), 2u);
  EXPECT_EQ((*digests)[0].execution_id, kExecutionId);
  std::vector<std::string> names;
  for (const auto& [name, digest] : (*digests)[0].phases) {
    names.push_back(name);
    // The name is parsed back to its phase, so each digest is compared with the envelope its name
    // claims, not with a neighbour's.
    const Envelope* e = executions[0].phase(parse_execution_phase(name).value());
    EXPECT_EQ(digest, price_envelope_digest(*e).value()) << name;
  }
  // Five fixture steps give six names, because the prepared phase is in the row without being
  // listed; unfilled phases leave no entry.
  EXPECT_EQ(names, (std::vector<std::string>{"prepared", "claim_started", "server_claim",
                                                   "provider_claim", "write_outcome",
                                                   "readback"}));
  EXPECT_EQ((*digests)[1].execution_id, a.authority.execution_id);
  ASSERT_EQ((*digests)[1].phases.size(), 1u);
  EXPECT_EQ((*digests)[1].phases[0].first, "prepared");
  EXPECT_TRUE(execution_phase_digests({})->empty());
}

// The row's decoding hands out the digests its chain check took: the same
// pairs the journal agreement would otherwise write and hash again, for both
// forms and for a row that does not decode (nothing is handed out).
TEST(ExecutionViews, TheDecodingLeavesThePhaseDigestsOfItsChainCheck) {
  const ListingWorld w;
  const AuthorityWorld a;
  const auto& verifier = testing::installation_verifier();
  const std::vector<PriceExecutionRow> rows = {
      w.row({}),
      w.row({"claim_dispatch", "server", "provider", "out_submitted", "readback", "settlement", "t_settled"}),
      w.row({"claim_dispatch", "server", "t_post_claim"}),
      a.row({}),
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Fresh for each row, so digests left by an earlier row cannot make this one pass.
    PhaseDigests digests;
    auto decoded = decode_price_execution_row(rows[i], verifier, &digests);
    ASSERT_TRUE(decoded.ok()) << i;
    EXPECT_EQ(digests, execution_phase_digests_of(*decoded).value()) << i;
  }
  PriceExecutionRow broken = rows[1];
  // rows[1] is taken because its later cells are filled; the cells before this one stay intact,
  // yet their digests must not be handed out either.
  broken.later[2]->back() = 'x';
  PhaseDigests digests;
  EXPECT_FALSE(decode_price_execution_row(broken, verifier, &digests).ok());
  EXPECT_TRUE(digests.empty());
}

TEST(ExecutionViews, TerminalReceiptAndPrewritePrice) {
  const ListingWorld w;
  const auto receipt_of = [&](const std::vector<std::string>& phases) {
    return terminal_receipt(decoded_execution(w.row(phases)));
  };
  EXPECT_EQ(receipt_of({"claim_dispatch", "server", "provider", "out_submitted", "readback",
                        "settlement", "t_settled"}),
            bytes_of(w.settlement_text));
  const auto& post_claim = std::get<PostClaimNotSentPayload>(w.payloads.at("t_post_claim"));
  EXPECT_EQ(receipt_of({"claim_dispatch", "server", "t_post_claim"}), post_claim.receipt);
  // A server claim alone does not close the execution, so there is no receipt yet.
  EXPECT_FALSE(receipt_of({"claim_dispatch", "server"}));

  const AuthorityWorld a;
  EXPECT_EQ(authority_prewrite_price(decoded_execution(a.row({}))), "0.00012");
  EXPECT_FALSE(authority_prewrite_price(decoded_execution(w.row({}))));
}

}  // namespace
}  // namespace bw
