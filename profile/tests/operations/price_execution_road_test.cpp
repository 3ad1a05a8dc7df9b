// The Apply road of one listing execution through the profile handle: every
// phase recorder in order, with the idempotent repeats and the refusals of a
// phase recorded twice, against the real stores.
#include <limits>

#include "profile/nonce_store/send_claim.h"
#include "profile/operations/pricing/price_execution_ops.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/operations/send_pacing/listing_update_send.h"
#include "profile/tests/operations/pricing_road_fixture.h"

namespace bw::pricing_ops_test {
namespace {

// Both helpers pass the store generation along: a call names the current generation, and each
// recorded step raises it by one, so adding or dropping a step shifts the literals after it.
class PriceExecutionOps : public PricingRoad {
 protected:
  // The road up to the server claim (state 3), at the returned generation.
  std::uint64_t run_to_server_claim() {
    const ListingWorld& w = world();
    // Generations on this road: the journal start takes 0 to 1, the permit request and its
    // completion reach 3, the prepared phase 4, the claim request 5, the claim start 6, its
    // completion 7 and the server claim 8.
    auto started = start_price_journal(handle(), 0, binding_of_store_);
    EXPECT_TRUE(started.ok());
    EXPECT_TRUE(record_pricing_request(handle(), 1, w.road.permit).ok());
    EXPECT_TRUE(complete_pricing_request(handle(), 2, w.road.permit, w.road.permit_ok).ok());
    auto prepared = record_execution_prepared(handle(), 3, w.road.execution, key_hash(), credentials(), kAt);
    EXPECT_TRUE(prepared.ok()) << (prepared.ok() ? "" : profile_error_name(prepared.error().profile.kind));
    // EXPECT does not leave the function, and ASSERT cannot be used where a value is returned, so
    // this check keeps a failed result from being dereferenced.
    if (prepared) {
      EXPECT_EQ(prepared->execution.state, ExecutionState::PreparedOnly);
    }
    EXPECT_TRUE(record_pricing_request(handle(), 4, w.road.claim).ok());
    auto claim = record_dispatch_claim_started(handle(), 5, kExecutionId, w.road.claim, kAt);
    EXPECT_TRUE(claim.ok());
    if (claim) {
      EXPECT_EQ(claim->phase.execution.state, ExecutionState::ClaimStarted);
      // The claim start must yield the receipt's digest, because send_listing names the execution
      // by that digest together with its id.
      EXPECT_EQ(claim->request_digest, w.road.receipt.request_digest);
    }
    EXPECT_TRUE(complete_pricing_request(handle(), 6, w.road.claim, w.road.claim_ok).ok());
    auto server = record_server_claim(handle(), 7, kExecutionId, w.road.receipt, kAt);
    EXPECT_TRUE(server.ok());
    if (server) {
      EXPECT_EQ(server->execution.state, ExecutionState::ServerClaimRecorded);
    }
    return 8;
  }

  // Records the provider claim (state 4) and returns g + 1, or g unchanged when the reservation is
  // refused. No listing leaves the test; later phases need only the journaled claim.
  std::uint64_t send_listing(std::uint64_t g) {
    const ListingWorld& w = world();
    auto send = reserve_listing_update_send(handle(), g, {kExecutionId, w.road.receipt.request_digest},
                                            w.road.receipt, kAt + 1, credentials(), services());
    EXPECT_TRUE(send.ok()) << (send.ok() ? "" : profile_error_name(send.error().profile.kind));
    if (!send) return g;
    EXPECT_EQ(send->generation, g + 1);
    EXPECT_GT(send->reservation.nonce, 0);
    // Releasing gives up the reservation only: the journaled phase stays, and the execution still
    // reads as ProviderClaimRecorded afterwards.
    send->reservation.release();
    return send->generation;
  }

  // A successful write that fits the execution: the body digest comes from its own listing
  // authority and the rig is the road's rig 42. The same outcome is accepted at state 4, so a
  // refusal elsewhere comes from the phase and not from the content.
  ListingWriteOutcome written() const {
    const ListingWorld& w = world();
    ListingWriteOutcome out;
    out.result = ListingWriteResult::Written;
    out.request_body_digest = w.road.execution.listing_authority.body_digest;
    out.response_digest = kHexC;
    out.rig_id = 42;
    return out;
  }
};

TEST_F(PriceExecutionOps, TheWholeRoadWithItsRepeats) {
  const ListingWorld& w = world();
  std::uint64_t g = run_to_server_claim();
  // The helper returns a literal 8 even if one of its expectations failed, so this stops the test
  // when the store is not really there.
  ASSERT_EQ(generation(), g);

  // A repeated server claim answers with the current state and writes nothing.
  auto again = record_server_claim(handle(), g, kExecutionId, w.road.receipt, kAt);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->state.snapshot.generation, g);

  g = send_listing(g);
  // send_listing returns just a generation, so the phase is read back from the journal by
  // execution id.
  auto sent = handle().find_open_price_execution(kExecutionId);
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(sent->state, ExecutionState::ProviderClaimRecorded);

  auto outcome = record_listing_write_outcome(handle(), g, kExecutionId, written(), kAt + 2);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->execution.state, ExecutionState::WriteOutcomeRecorded);
  g = outcome->state.snapshot.generation;
  // The write outcome is written once.
  EXPECT_EQ(kind_of(record_listing_write_outcome(handle(), g, kExecutionId, written(), kAt + 2)),
            ProfileErrorKind::Binding);

  // The refused second outcome wrote nothing, so the same generation still holds here. The count
  // is 9 after the send, 10 after the outcome and 11 after this readback.
  auto readback = record_execution_readback(handle(), g, kExecutionId, kReadbackReference, kAt + 2);
  ASSERT_TRUE(readback.ok());
  EXPECT_EQ(readback->execution.state, ExecutionState::ReadbackRecorded);
  g = readback->state.snapshot.generation;

  // The terminal phase needs the settlement first.
  EXPECT_EQ(kind_of(record_execution_terminal(handle(), g, kExecutionId, kAt + 3)), ProfileErrorKind::Binding);

  // One reply value serves the completion and the settlement record, so the phase is recorded with
  // the same text that the exchange stored.
  const VerifiedPricingReply settled = stored_reply(w.settlement_text);
  ASSERT_TRUE(record_pricing_request(handle(), g, w.settle).ok());
  ASSERT_TRUE(complete_pricing_request(handle(), g + 1, w.settle, settled).ok());
  g += 2;
  auto settlement = record_execution_settlement(handle(), g, kExecutionId, w.settle, settled, kAt + 3);
  ASSERT_TRUE(settlement.ok()) << profile_error_name(settlement.error().profile.kind);
  EXPECT_EQ(settlement->execution.state, ExecutionState::SettlementRecorded);
  g = settlement->state.snapshot.generation;
  // Unlike the write outcome, a settlement may be repeated with the same request and reply.
  // Getting the same generation back shows that the repeat wrote nothing.
  auto settled_again = record_execution_settlement(handle(), g, kExecutionId, w.settle, settled, kAt + 3);
  ASSERT_TRUE(settled_again.ok());
  EXPECT_EQ(settled_again->state.snapshot.generation, g);

  auto terminal = record_execution_terminal(handle(), g, kExecutionId, kAt + 4);
  ASSERT_TRUE(terminal.ok());
  EXPECT_EQ(terminal->execution.state, ExecutionState::TerminalSettled);
  g = terminal->state.snapshot.generation;
  // The repeat carries a later time, kAt + 5 against kAt + 4, and is still answered as the same
  // end: the time does not make it a new record.
  auto terminal_again = record_execution_terminal(handle(), g, kExecutionId, kAt + 5);
  ASSERT_TRUE(terminal_again.ok());
  EXPECT_EQ(terminal_again->state.snapshot.generation, g);
  EXPECT_EQ(terminal_again->execution.state, ExecutionState::TerminalSettled);
  EXPECT_EQ(generation(), g);
  EXPECT_TRUE(handle().usable());
}

TEST_F(PriceExecutionOps, StartingTheJournalTwice) {
  auto first = start_price_journal(handle(), 0, binding_of_store_);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->snapshot.generation, 1U);
  auto same = start_price_journal(handle(), 1, binding_of_store_);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->snapshot.generation, 1U);
  // Only the storage id differs from the fixture's binding, so the conflict rests on that field
  // alone. The same binding at generation 1 was accepted above without a write.
  NonceStoreBinding other = binding_of_store_;
  other.storage_id = std::string(32, 'b');
  EXPECT_EQ(kind_of(start_price_journal(handle(), 1, other)), ProfileErrorKind::Conflict);
  EXPECT_TRUE(handle().usable());
}

TEST_F(PriceExecutionOps, RefusalsBeforeTheJournalStep) {
  const ListingWorld& w = world();
  // No journal head yet.
  ASSERT_TRUE(record_pricing_request(handle(), 0, w.road.permit).ok());
  ASSERT_TRUE(complete_pricing_request(handle(), 1, w.road.permit, w.road.permit_ok).ok());
  // A finished permit exchange is not enough without a journal. The refusal leaves the generation
  // at 2, which the journal start then names to reach 3.
  EXPECT_EQ(kind_of(record_execution_prepared(handle(), 2, w.road.execution, key_hash(), credentials(), kAt)),
            ProfileErrorKind::ProviderPriceMigrationRequired);
  ASSERT_TRUE(start_price_journal(handle(), 2, binding_of_store_).ok());
  struct Case {
    const char* what;
    std::uint64_t expected;
    std::string key_hash;
    ProfileErrorKind kind;
  };
  // The store stands at generation 3. The Conflict rows pair a wrong generation with the right
  // hash, the Binding rows the right generation with a wrong hash, so each row has a single cause.
  const Case cases[] = {
      // Refused by the snapshot comparison before the journal step.
      {"the largest 64-bit generation", std::numeric_limits<std::uint64_t>::max(), key_hash(),
       ProfileErrorKind::Conflict},
      {"a stale generation", 2, key_hash(), ProfileErrorKind::Conflict},
      {"another key's hash", 3, std::string(64, 'f'), ProfileErrorKind::Binding},
      {"a key hash in capitals", 3, std::string(64, 'F'), ProfileErrorKind::Binding},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kind_of(record_execution_prepared(handle(), c.expected, w.road.execution, c.key_hash, credentials(),
                                                kAt)),
              c.kind)
        << c.what;
  }
  // The journal step itself compares first.
  const PhaseSigner signer{testing::installation_key(), testing::installation_verifier()};
  // The append is empty, yet the answer is Conflict: the generation is compared before the content
  // matters. Adding one to this value would wrap to 0, so the comparison has to come before any
  // such sum.
  EXPECT_EQ(kind_of(prepare_phase_journal_entry(handle(), std::numeric_limits<std::uint64_t>::max(),
                                                PriceExecutionAppend{}, signer)),
            ProfileErrorKind::Conflict);
  // Three writes in all: the permit request, its completion and the journal start. None of the
  // refusals added one.
  EXPECT_EQ(generation(), 3U);
  EXPECT_TRUE(handle().usable());
}

TEST_F(PriceExecutionOps, PhasesOutOfOrderAreRefused) {
  const ListingWorld& w = world();
  std::uint64_t g = run_to_server_claim();
  // A state-3 execution: no write outcome, no settlement, no terminal yet.
  EXPECT_EQ(kind_of(record_listing_write_outcome(handle(), g, kExecutionId, written(), kAt)),
            ProfileErrorKind::Binding);
  EXPECT_EQ(kind_of(record_execution_terminal(handle(), g, kExecutionId, kAt)), ProfileErrorKind::Binding);
  // The answer is Pending and not Binding because this not-sent request was never recorded,
  // although the execution is also past the prepared phase.
  EXPECT_EQ(kind_of(record_execution_claim_started(handle(), g, kExecutionId, w.not_sent, kAt)),
            ProfileErrorKind::Pending);
  EXPECT_EQ(kind_of(record_execution_readback(handle(), g, "missing-execution", kReadbackReference, kAt)),
            ProfileErrorKind::Missing);
  // A claim reply of other bytes than the one recorded is a conflict.
  ListingDispatchClaim other = w.road.receipt;
  // One trailing space is enough: the recorded reply is compared as bytes, so a text that parses
  // to the same JSON still conflicts.
  other.claim_reply += " ";
  EXPECT_EQ(kind_of(record_server_claim(handle(), g, kExecutionId, other, kAt)), ProfileErrorKind::Conflict);
  EXPECT_EQ(generation(), g);
  EXPECT_TRUE(handle().usable());
}

}  // namespace
}  // namespace bw::pricing_ops_test
