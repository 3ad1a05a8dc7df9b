// The other ends of a listing execution through the profile handle: not
// sent before or after the server claim, and the two reconciled ends after
// a write that was refused or whose outcome was unknown.
#include "core/listing_update/recovery_requests.h"
#include "profile/nonce_store/send_claim.h"
#include "profile/operations/pricing/price_execution_ops.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/operations/send_pacing/listing_update_send.h"
#include "profile/tests/operations/pricing_road_fixture.h"

namespace bw::pricing_ops_test {
namespace {

class PriceExecutionEnds : public PricingRoad {
 protected:
  // Journal, permit exchange and prepared phase: state 0 at the returned generation.
  std::uint64_t prepared() {
    const ListingWorld& w = world();
    EXPECT_TRUE(start_price_journal(handle(), 0, binding_of_store_).ok());
    EXPECT_TRUE(record_pricing_request(handle(), 1, w.road.permit).ok());
    EXPECT_TRUE(complete_pricing_request(handle(), 2, w.road.permit, w.road.permit_ok).ok());
    EXPECT_TRUE(record_execution_prepared(handle(), 3, w.road.execution, key_hash(), credentials(), kAt).ok());
    return 4;
  }
  // On to the provider claim (state 4).
  std::uint64_t sent() {
    const ListingWorld& w = world();
    std::uint64_t g = prepared();
    EXPECT_TRUE(record_pricing_request(handle(), g, w.road.claim).ok());
    EXPECT_TRUE(record_dispatch_claim_started(handle(), g + 1, kExecutionId, w.road.claim, kAt).ok());
    EXPECT_TRUE(complete_pricing_request(handle(), g + 2, w.road.claim, w.road.claim_ok).ok());
    EXPECT_TRUE(record_server_claim(handle(), g + 3, kExecutionId, w.road.receipt, kAt).ok());
    auto send = reserve_listing_update_send(handle(), g + 4, {kExecutionId, w.road.receipt.request_digest},
                                            w.road.receipt, kAt + 1, credentials(), services());
    EXPECT_TRUE(send.ok());
    if (!send) return g + 4;
    send->reservation.release();
    return send->generation;
  }
  // Stores the request with its reply; the generation after both.
  std::uint64_t exchange(std::uint64_t g, const Pending& pending, const Json& reply) {
    EXPECT_TRUE(record_pricing_request(handle(), g, pending).ok());
    EXPECT_TRUE(complete_pricing_request(handle(), g + 1, pending, stored_reply(reply.dump())).ok());
    return g + 2;
  }
  // The service's not-sent reply as the exchange stores it: it names its request.
  static Json not_sent_reply(const Pending& pending, const std::string* claim_id) {
    Json reply = world().not_sent_reply(&pending, claim_id);
    reply["request_id"] = std::string(pending_request_id(pending));
    return sign_reply(std::move(reply));
  }
  // Records the end twice: the second call answers with the state and writes nothing.
  template <class Record>
  void ends_once(std::uint64_t g, ExecutionState end, Record record) {
    auto first = record(g);
    ASSERT_TRUE(first.ok()) << profile_error_name(first.error().profile.kind);
    EXPECT_EQ(first->execution.state, end);
    const std::uint64_t after = first->state.snapshot.generation;
    EXPECT_EQ(after, g + 1);
    auto again = record(after);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->state.snapshot.generation, after);
    EXPECT_EQ(again->execution.state, end);
    EXPECT_EQ(generation(), after);
  }
};

TEST_F(PriceExecutionEnds, NotSentBeforeTheClaim) {
  const ListingWorld& w = world();
  std::uint64_t g = prepared();
  // The not-sent request must be stored before its claim start.
  EXPECT_EQ(kind_of(record_execution_claim_started(handle(), g, kExecutionId, w.not_sent, kAt)),
            ProfileErrorKind::Pending);
  ASSERT_TRUE(record_pricing_request(handle(), g, w.not_sent).ok());
  auto started = record_execution_claim_started(handle(), g + 1, kExecutionId, w.not_sent, kAt);
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(started->execution.state, ExecutionState::ClaimStarted);
  g = started->state.snapshot.generation;
  auto repeated = record_execution_claim_started(handle(), g, kExecutionId, w.not_sent, kAt);
  ASSERT_TRUE(repeated.ok());
  EXPECT_EQ(repeated->state.snapshot.generation, g);

  const Json reply = not_sent_reply(w.not_sent, nullptr);
  // Before its reply is stored the end is refused.
  EXPECT_EQ(kind_of(record_post_claim_not_sent(handle(), g, kExecutionId, w.not_sent, stored_reply(reply.dump()),
                                               kAt + 1)),
            ProfileErrorKind::Binding);
  ASSERT_TRUE(complete_pricing_request(handle(), g, w.not_sent, stored_reply(reply.dump())).ok());
  ends_once(g + 1, ExecutionState::TerminalNotSent, [&](std::uint64_t at) {
    return record_post_claim_not_sent(handle(), at, kExecutionId, w.not_sent, stored_reply(reply.dump()), kAt + 1);
  });
}

TEST_F(PriceExecutionEnds, NotSentAfterTheServerClaim) {
  const ListingWorld& w = world();
  std::uint64_t g = prepared();
  ASSERT_TRUE(record_pricing_request(handle(), g, w.road.claim).ok());
  ASSERT_TRUE(record_dispatch_claim_started(handle(), g + 1, kExecutionId, w.road.claim, kAt).ok());
  ASSERT_TRUE(complete_pricing_request(handle(), g + 2, w.road.claim, w.road.claim_ok).ok());
  ASSERT_TRUE(record_recovered_server_claim(handle(), g + 3, kExecutionId, w.road.receipt, kAt).ok());
  g += 4;
  // A recovered claim is never sent.
  EXPECT_EQ(kind_of(reserve_listing_update_send(handle(), g, {kExecutionId, w.road.receipt.request_digest},
                                                w.road.receipt, kAt + 1, credentials(), services())),
            ProfileErrorKind::Binding);
  const Json reply = not_sent_reply(w.claimed_not_sent, &kClaimId);
  g = exchange(g, w.claimed_not_sent, reply);
  ends_once(g, ExecutionState::TerminalNotSent, [&](std::uint64_t at) {
    return record_post_claim_not_sent(handle(), at, kExecutionId, w.claimed_not_sent, stored_reply(reply.dump()),
                                      kAt + 1);
  });
}

// A claim journaled but never answered: no server claim, so no write was
// sent, and a before-claim request closes it; the interrupted form needs
// the server claim it names.
TEST_F(PriceExecutionEnds, NotSentAfterAClaimThatWasNeverAnswered) {
  const ListingWorld& w = world();
  std::uint64_t g = prepared();
  ASSERT_TRUE(record_pricing_request(handle(), g, w.road.claim).ok());
  ASSERT_TRUE(record_dispatch_claim_started(handle(), g + 1, kExecutionId, w.road.claim, kAt).ok());
  g += 2;
  const Json claimed_reply = not_sent_reply(w.claimed_not_sent, &kClaimId);
  g = exchange(g, w.claimed_not_sent, claimed_reply);
  EXPECT_EQ(kind_of(record_post_claim_not_sent(handle(), g, kExecutionId, w.claimed_not_sent,
                                               stored_reply(claimed_reply.dump()), kAt + 1)),
            ProfileErrorKind::Binding);

  const Json reply = not_sent_reply(w.not_sent, nullptr);
  g = exchange(g, w.not_sent, reply);
  ends_once(g, ExecutionState::TerminalNotSent, [&](std::uint64_t at) {
    return record_post_claim_not_sent(handle(), at, kExecutionId, w.not_sent, stored_reply(reply.dump()), kAt + 1);
  });
  // The end reads back from the journal, and the claim can no longer be taken.
  auto reloaded = handle().find_open_price_execution(kExecutionId);
  ASSERT_TRUE(reloaded.ok());
  EXPECT_EQ(reloaded->state, ExecutionState::TerminalNotSent);
  ASSERT_TRUE(complete_pricing_request(handle(), generation(), w.road.claim, w.road.claim_ok).ok());
  // (Conflict: the execution is past that phase with something else.)
  EXPECT_EQ(kind_of(record_server_claim(handle(), generation(), kExecutionId, w.road.receipt, kAt + 2)),
            ProfileErrorKind::Conflict);
}

TEST_F(PriceExecutionEnds, AttemptedButNotApplied) {
  const ListingWorld& w = world();
  std::uint64_t g = sent();
  ListingWriteOutcome refused;
  refused.result = ListingWriteResult::Answered;
  refused.answer = w.refusal;
  auto outcome = record_listing_write_outcome(handle(), g, kExecutionId, refused, kAt + 2);
  ASSERT_TRUE(outcome.ok()) << profile_error_name(outcome.error().profile.kind);
  ASSERT_TRUE(record_execution_readback(handle(), g + 1, kExecutionId, kReadbackReference, kAt + 2).ok());
  g = exchange(g + 2, w.attempt, w.attempt_reply(w.attempt));
  const std::string reply = w.attempt_reply(w.attempt).dump();
  // Another reply than the stored one is refused.
  EXPECT_EQ(kind_of(record_attempt_not_applied(handle(), g, kExecutionId, w.attempt, stored_reply(w.settlement_text),
                                               kAt + 3)),
            ProfileErrorKind::Binding);
  ends_once(g, ExecutionState::TerminalAttemptedNotApplied, [&](std::uint64_t at) {
    return record_attempt_not_applied(handle(), at, kExecutionId, w.attempt, stored_reply(reply), kAt + 3);
  });
}

TEST_F(PriceExecutionEnds, ObservedAfterAnUnknownOutcome) {
  const ListingWorld& w = world();
  std::uint64_t g = sent();
  ASSERT_TRUE(record_listing_write_outcome(handle(), g, kExecutionId, ListingWriteFailure{0, 0}, kAt + 2).ok());
  ASSERT_TRUE(record_execution_readback(handle(), g + 1, kExecutionId, kReadbackReference, kAt + 2).ok());
  g = exchange(g + 2, w.observed, w.observed_reply());
  const std::string reply = w.observed_reply().dump();
  ends_once(g, ExecutionState::TerminalObservedAfterUnknown, [&](std::uint64_t at) {
    return record_observed_after_unknown(handle(), at, kExecutionId, w.observed, stored_reply(reply),
                                         kAuthorityUntil + 3);
  });
}

// An unknown write whose observation has expired: its request and the
// recovery that replaced it are retired together; the history lists leave
// them out, the history pages show them.
TEST_F(PriceExecutionEnds, RetiringAnExpiredObservation) {
  const ListingWorld& w = world();
  std::uint64_t g = sent();
  ASSERT_TRUE(record_listing_write_outcome(handle(), g, kExecutionId, ListingWriteFailure{12, 0}, kAt + 2).ok());
  ASSERT_TRUE(record_execution_readback(handle(), g + 1, kExecutionId, kReadbackReference, kAt + 2).ok());
  g += 2;
  stage_test::Road road = w.road;
  const Pending recovery =
      ok_pending(build_listing_observed_after_unknown_recover_request(road.at(kAuthorityUntil + 3), w.observed));
  const std::uint64_t expired = kAuthorityUntil + 1 + 200;
  // Neither request is pending yet.
  EXPECT_EQ(kind_of(retire_expired_listing_request(handle(), g, kExecutionId, recovery, expired)),
            ProfileErrorKind::Binding);
  ASSERT_TRUE(record_pricing_request(handle(), g, w.observed).ok());
  ASSERT_TRUE(record_pricing_request(handle(), g + 1, recovery).ok());
  g += 2;
  // The observation is not yet old enough.
  EXPECT_EQ(kind_of(retire_expired_listing_request(handle(), g, kExecutionId, recovery, kAuthorityUntil + 2)),
            ProfileErrorKind::Binding);
  auto retired = retire_expired_listing_request(handle(), g, kExecutionId, recovery, expired);
  ASSERT_TRUE(retired.ok()) << profile_error_name(retired.error().profile.kind);
  EXPECT_EQ(retired->snapshot.generation, g + 1);
  auto pending = list_pending_pricing_requests(handle());
  ASSERT_TRUE(pending.ok());
  EXPECT_TRUE(pending->empty());
  auto history = list_pricing_history(handle());
  ASSERT_TRUE(history.ok());
  auto page = fetch_pricing_history_page(handle(), std::nullopt, 256);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->entries.size(), history->size() + 2);
}

}  // namespace
}  // namespace bw::pricing_ops_test
