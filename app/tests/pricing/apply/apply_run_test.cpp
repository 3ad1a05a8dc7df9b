// The controller's Apply built from the real pieces, from a signed Review
// stored by the Review road: a held admission sends nothing, an Apply whose
// write is sent but not yet settled says so, and the next pricing command
// first reconciles it and reports that instead of applying again.

#include "app/pricing/apply/apply_run.h"

#include <gtest/gtest.h>

#include "app/pricing/apply/apply_admission.h"
#include "app/pricing/reconciliation/open_execution_reconcile.h"
#include "app/tests/pricing/apply/reviewed_apply_fixture.h"
#include "core/listing_update/stage_names.h"

namespace bw::apply_test {
namespace {

using ApplyRunTest = ReviewedApply;

TEST_F(ApplyRunTest, AHeldAdmissionSendsNothing) {
  const std::string review_id = reviewed();
  const std::size_t calls_before = calls().size();
  // Controls saved again with other bounds: the Review no longer holds.
  PricingPolicyInput in;
  in.max_step_percent = "10";
  in.rig_ids = {kReviewedRig};
  in.bounds.push_back(PolicyBoundInput{kReviewedRig, "2", "9", true, "BTC"});
  in.minimum_rental_hours = 3;
  in.generation = generation();
  PricingControllerView scratch;
  ASSERT_TRUE(save_pricing_policy(scratch, handle(), review_test::kNow - 10, in, in.rig_ids).ok());

  auto outcome = road().apply(generation(), review_id);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->kind, ApplyOutcomeKind::Held);
  EXPECT_EQ(outcome->reason, kHeldControlsChanged);
  EXPECT_TRUE(nothing_sent());
  EXPECT_EQ(calls().size(), calls_before);
}

// A first Apply that cannot start the price journal stops before its
// execution is prepared: nothing can have been written, and the owner is
// not told that something was.
TEST_F(ApplyRunTest, AnApplyStoppedBeforeItsExecutionWasPreparedSaysNothingWasWritten) {
  const std::string review_id = reviewed();
  auto outcome = road(false).apply(generation(), review_id);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->kind, ApplyOutcomeKind::Held);
  EXPECT_EQ(outcome->reason, kApplyInvalidState);
  EXPECT_EQ(batches(), 0u);
  EXPECT_FALSE(may_have_written(handle(), "no-such-execution"));
}

TEST_F(ApplyRunTest, TheNextApplyReconcilesTheUnsettledWriteFirst) {
  const std::string review_id = reviewed();
  auto first = road().apply(generation(), review_id);
  ASSERT_TRUE(first.ok());
  // The readback waits for the write's own pacing: sent once, not settled.
  EXPECT_EQ(first->kind, ApplyOutcomeKind::Held);
  EXPECT_EQ(first->reason, kApplyWriteUnsettled);
  EXPECT_EQ(batches(), 1u);
  EXPECT_EQ(probed_.size(), 1u);

  advance(40);
  monotonic_ += 40;
  auto second = road().apply(generation(), review_id);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->kind, ApplyOutcomeKind::Held);
  EXPECT_EQ(second->reason, kReconciledSettled);
  // The second command reported the reconciliation only: never admitted,
  // no second permit.
  EXPECT_EQ(probed_.size(), 1u);
  EXPECT_EQ(batches(), 1u);
  EXPECT_EQ(listing_service_->accepted(kOpPermit).size(), 1u);
}

TEST_F(ApplyRunTest, WithThePacingWaitedOutTheOutcomeTellsAppliedFromRefused) {
  wait_out_pacing();
  const std::string first_review = reviewed();
  auto applied = road().apply(generation(), first_review);
  ASSERT_TRUE(applied.ok());
  EXPECT_EQ(applied->kind, ApplyOutcomeKind::AppliedSettled) << applied->reason;
  EXPECT_EQ(applied->rig_id, kReviewedRig);
  EXPECT_EQ(applied->price, kReviewedPrice);

  // A second rig price change that MRR refuses: never the settled outcome.
  mrr_->fail_next(testing::FakeMrrFault::Status403, "", "/rig/batch");
  Json rig = *mrr_->rig(kReviewedRig);
  rig["price"]["BTC"]["price"] = "0.0001";  // back to the listing the first Review saw
  mrr_->put_rig(rig);
  advance(40);  // past the pacing of the last readback
  const std::string second_review = reviewed_again();
  auto refused = road().apply(generation(), second_review);
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->kind, ApplyOutcomeKind::AttemptNotApplied) << refused->reason;
  EXPECT_EQ(batches(), 2u);
}

TEST_F(ApplyRunTest, AnOpenCycleIsLeftToReconcileItsOwnWork) {
  const std::string review_id = reviewed();
  auto first = road().apply(generation(), review_id);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->reason, kApplyWriteUnsettled);
  cycle_active_ = true;
  auto outcome = road().apply(generation(), review_id);
  ASSERT_TRUE(outcome.ok());
  // Not reconciled here: the admission itself held the Apply on the
  // execution the first one left open.
  EXPECT_EQ(outcome->reason, kHeldEarlierWork);
  EXPECT_TRUE(listing_service_->accepted(kOpSettle).empty());
}

}  // namespace
}  // namespace bw::apply_test
