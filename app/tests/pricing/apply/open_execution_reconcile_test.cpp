// Reconciling the open execution once, as Review, Apply and Turn On do
// first: nothing open reads nothing; a failed attempt waits its back-off
// and is not retried before; an execution stopped before the write is
// closed as not sent and the listing is never written.

#include "app/pricing/reconciliation/open_execution_reconcile.h"

#include <gtest/gtest.h>

#include "app/tests/pricing/apply/apply_road_fixture.h"

namespace bw::apply_test {
namespace {

class OpenExecutionReconciling : public ApplyRoad {
 protected:
  StorageResult<OpenExecutionReconcile> reconcile(std::uint64_t monotonic) {
    return reconcile_open_execution_once(handle(), *session_, *access_, backoff_, monotonic);
  }
  RecoveryBackoff backoff_;
};

TEST_F(OpenExecutionReconciling, NothingOpenSendsNothing) {
  auto r = reconcile(1000);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->kind, OpenExecutionReconcileKind::NothingOpen);
  EXPECT_TRUE(r->sentence.empty());
  // The Review's form: an empty sentence means nothing was reconciled.
  auto as_review = OpenExecutionReconciliation(*session_, *access_, backoff_, 1000).reconcile(handle());
  ASSERT_TRUE(as_review.ok());
  EXPECT_TRUE(as_review->empty());
  EXPECT_TRUE(service_->log().empty());
  EXPECT_TRUE(mrr_->requests().empty());
}

TEST_F(OpenExecutionReconciling, AFailedAttemptWaitsItsBackoffBeforeTheNextOne) {
  auto permitted = permit();
  ASSERT_TRUE(permitted.ok()) << why(permitted);
  auto done = dispatch(*permitted);
  ASSERT_FALSE(done.ok());  // the readback waits for the write's pacing

  // Tried at once: the nonce store still answers with its wait, which the
  // back-off takes over.
  auto first = reconcile(1000);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->kind, OpenExecutionReconcileKind::Failed);
  ASSERT_TRUE(first->failure.has_value());
  const std::uint64_t wait = first->failure->retry_after().value_or(0);
  EXPECT_GT(wait, 0u);
  EXPECT_EQ(first->retry_at, 1000 + wait);
  EXPECT_EQ(first->sentence, kReconcileFailed);
  const std::size_t calls = mrr_->requests().size() + service_->log().size();

  auto early = reconcile(1000 + wait - 1);
  ASSERT_TRUE(early.ok());
  EXPECT_EQ(early->kind, OpenExecutionReconcileKind::Waiting);
  EXPECT_EQ(mrr_->requests().size() + service_->log().size(), calls);

  advance(wait + 1);
  auto closed = reconcile(1000 + wait);
  ASSERT_TRUE(closed.ok());
  ASSERT_EQ(closed->kind, OpenExecutionReconcileKind::Closed);
  EXPECT_EQ(closed->execution->state, ExecutionState::TerminalSettled);
  EXPECT_EQ(batches(), 1u);
}

TEST_F(OpenExecutionReconciling, AClaimAnsweredTooLateIsClosedAsNotSent) {
  // The service grants and records the claim, but its reply arrives after
  // the claim expired: the dispatch stops before the provider claim.
  service_->on_delay([this](std::uint64_t seconds) {
    worker_clock_.set_wall_seconds(static_cast<std::int64_t>(kStart + seconds));
  });
  auto permitted = permit();
  ASSERT_TRUE(permitted.ok()) << why(permitted);
  service_->fail_next(kOpClaim, bw::testing::ServiceFault::delay(40));
  auto done = dispatch(*permitted);
  ASSERT_FALSE(done.ok());
  const std::string& id = permitted->execution.execution_id;
  EXPECT_EQ(state_of(id), ExecutionState::ClaimStarted) << why(done);

  auto r = reconcile(1000);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->kind, OpenExecutionReconcileKind::Closed)
      << (r->failure ? why(ListingSendResult<int>{Err{*r->failure}}) : r->sentence);
  EXPECT_EQ(r->execution->state, ExecutionState::TerminalNotSent);
  EXPECT_EQ(r->sentence, kReconciledNotSent);
  EXPECT_EQ(service_->accepted(kOpClaim).size(), 1u);  // recovered, never sent again
  EXPECT_EQ(service_->accepted(kOpClaimRecover).size(), 1u);
  ASSERT_EQ(service_->accepted(kOpNotSent).size(), 1u);
  EXPECT_NE(service_->accepted(kOpNotSent)[0].body.find(kInterruptedReason), std::string::npos);
  EXPECT_EQ(batches(), 0u);
  EXPECT_TRUE(mrr_->requests().empty());
  EXPECT_EQ(pending_count(), 0u);
}

// MRR applies the write, whether or not its reply arrives; the service
// refuses the settle before recording it. Either way the unrecorded settle
// is retired and a fresh readback settles the execution.
struct UnrecordedSettle {
  const char* what;
  bool reply_lost;
};

class UnrecordedSettles : public OpenExecutionReconciling,
                          public ::testing::WithParamInterface<UnrecordedSettle> {};

TEST_P(UnrecordedSettles, AreRetiredAndReadAgain) {
  wait_out_pacing();
  if (GetParam().reply_lost) mrr_->fail_next(bw::testing::FakeMrrFault::ReplyLost, "", "/rig/batch");
  service_->fail_next(kOpSettle, bw::testing::ServiceFault::refusal(503, "control_unavailable"));
  auto permitted = permit();
  ASSERT_TRUE(permitted.ok()) << why(permitted);
  auto done = dispatch(*permitted);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().kind, ListingSendFailureKind::Exchange);
  EXPECT_EQ(state_of(permitted->execution.execution_id), ExecutionState::ReadbackRecorded);
  EXPECT_EQ(pending_count(), 1u);

  // Too early: the retained observation is not old enough to count as
  // expired, and the wait until it is comes back for the back-off.
  advance(40);
  auto early = reconcile(1000);
  ASSERT_TRUE(early.ok());
  ASSERT_EQ(early->kind, OpenExecutionReconcileKind::Failed);
  const std::uint64_t wait = early->failure->retry_after().value_or(0);
  EXPECT_GT(wait, 0u);
  EXPECT_EQ(pending_count(), 2u);  // the settle and its recovery

  advance(wait);
  auto r = reconcile(1000 + wait);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->kind, OpenExecutionReconcileKind::Closed)
      << (r->failure ? why(ListingSendResult<int>{Err{*r->failure}}) : r->sentence);
  EXPECT_EQ(r->execution->state, ExecutionState::TerminalSettled);
  // The recovery was sent again byte for byte, answered "not recorded"
  // again, then retired; one new settle followed a fresh readback.
  const auto recoveries = service_->accepted(kOpSettlementRecover);
  ASSERT_EQ(recoveries.size(), 2u);
  EXPECT_EQ(recoveries[0].body, recoveries[1].body);
  EXPECT_EQ(service_->accepted(kOpSettle).size(), 2u);  // the refused one and the new one
  EXPECT_EQ(batches(), 1u);
  EXPECT_EQ(pending_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(OpenExecutionReconciling, UnrecordedSettles,
                         ::testing::Values(UnrecordedSettle{"AfterAnUnknownWrite", true},
                                           UnrecordedSettle{"AfterAConfirmedWrite", false}),
                         [](const ::testing::TestParamInfo<UnrecordedSettle>& p) { return std::string(p.param.what); });

}  // namespace
}  // namespace bw::apply_test
