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

// A second Apply soon after the first settled: its write is held back by
// the pacing of the first one's readback, after the permit and the claim.
// A wait the permit outlives is waited out by the Apply itself, which then
// writes once, the wait its only one before the write; a longer one is
// refused with nothing sent, and an Apply after the wait writes once.
struct WriteWaitCase {
  const char* name;
  std::uint64_t after_first;  // seconds between the first Apply and the second
  bool waited;
};

class ApplyWriteWait : public ReviewedApply, public ::testing::WithParamInterface<WriteWaitCase> {};

TEST_P(ApplyWriteWait, AShortPacingWaitJustBeforeTheWriteIsWaitedOutAndTheWriteGoesOnce) {
  const WriteWaitCase& c = GetParam();
  wait_out_pacing();
  auto first = road().apply(generation(), reviewed());
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->kind, ApplyOutcomeKind::AppliedSettled) << first->reason;
  ASSERT_EQ(batches(), 1u);

  // Each wait, with the writes sent when it began.
  std::vector<std::pair<std::uint64_t, std::size_t>> waits;
  auto recorded = testing::scripted_pacing_wait([&](std::uint64_t seconds) {
    waits.emplace_back(seconds, batches());
    advance(seconds);
    return true;
  });
  access_->pacing_wait = recorded.get();
  const auto listed_again = [&] {
    Json rig = *mrr_->rig(kReviewedRig);
    rig["price"]["BTC"]["price"] = "0.0001";  // back to the listing the Review saw
    mrr_->put_rig(rig);
  };
  listed_again();
  advance(c.after_first);
  const std::string second_review = reviewed_again();
  auto second = road().apply(generation(), second_review);
  ASSERT_TRUE(second.ok() || !c.waited) << profile_error_name(second.error().profile.kind) << " "
                                        << second.error().profile.seconds;
  if (c.waited) {
    EXPECT_EQ(second->kind, ApplyOutcomeKind::AppliedSettled) << second->reason;
    EXPECT_EQ(batches(), 2u);
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.front().second, 1u) << "the first wait came after the second write";
    EXPECT_GT(waits.front().first, 0u);
    EXPECT_LE(waits.front().first, 60u);
    for (std::size_t n = 1; n < waits.size(); ++n) EXPECT_EQ(waits[n].second, 2u) << "wait " << n;
  } else {
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().profile.kind, ProfileErrorKind::ProviderWait);
    EXPECT_GT(second.error().profile.seconds, 0u);
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(batches(), 1u);
    // Once the wait is over, the next Apply first closes the claimed
    // execution as never sent, and the one after a new Review writes once.
    advance(second.error().profile.seconds);
    auto closing = road().apply(generation(), second_review);
    ASSERT_TRUE(closing.ok());
    EXPECT_EQ(closing->reason, kReconciledNotSent);
    EXPECT_EQ(batches(), 1u);
    auto third = road().apply(generation(), reviewed_again());
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(third->kind, ApplyOutcomeKind::AppliedSettled) << third->reason;
    EXPECT_EQ(batches(), 2u);
  }
  access_->pacing_wait = readback_wait_.get();
}

INSTANTIATE_TEST_SUITE_P(ApplyRunTest, ApplyWriteWait,
                         ::testing::Values(WriteWaitCase{"WithinThePermit", 31, true},
                                           WriteWaitCase{"LongerThanThePermit", 0, false}),
                         [](const ::testing::TestParamInfo<WriteWaitCase>& param) {
                           return std::string(param.param.name);
                         });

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
