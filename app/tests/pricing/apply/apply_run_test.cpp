// The controller's Apply built from the real pieces: a held admission sends
// nothing, an Apply whose write is sent but not yet settled says so, and
// the next pricing command first reconciles it and reports that instead of
// applying again.

#include "app/pricing/apply/apply_run.h"

#include <gtest/gtest.h>

#include "app/pricing/reconciliation/open_execution_reconcile.h"
#include "app/tests/pricing/apply/apply_road_fixture.h"

namespace bw::apply_test {
namespace {

class ApplyRunTest : public ApplyRoad, private ApplyAdmitter {
 protected:
  // The road with this fixture's admission: held, or a prepared permit.
  SingleRigApply run(bool with_journal_binding = true) {
    return SingleRigApply(ApplyRoadParts{
        handle(), *session_, *access_,
        with_journal_binding ? std::optional<NonceStoreBinding>(binding_of_store_) : std::nullopt, backoff_,
        monotonic_, cycle_active_, *this});
  }
  StorageResult<ApplyAdmission> admit(std::uint64_t, const std::string&) override {
    ++admissions_;
    return admission_;
  }
  void admit_candidate() {
    admission_ = ApplyAdmission{};
    admission_.permit = permit_request();
    admission_.rig_id = "42";
    admission_.price = kCandidate;
  }

  RecoveryBackoff backoff_;
  std::uint64_t monotonic_ = 1000;
  bool cycle_active_ = false;
  int admissions_ = 0;
  ApplyAdmission admission_;
};

TEST_F(ApplyRunTest, AHeldAdmissionSendsNothing) {
  admission_.held = "Saved controls changed after Review. Run Review again.";
  auto outcome = run().apply(generation(), "review-1");
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->kind, ApplyOutcomeKind::Held);
  EXPECT_EQ(outcome->reason, *admission_.held);
  EXPECT_TRUE(service_->log().empty());
  EXPECT_TRUE(mrr_->requests().empty());
}

// A first Apply that cannot start the price journal stops before its
// execution is prepared: nothing can have been written, and the owner is
// not told that something was.
TEST_F(ApplyRunTest, AnApplyStoppedBeforeItsExecutionWasPreparedSaysNothingWasWritten) {
  admit_candidate();
  auto outcome = run(false).apply(generation(), "review-1");
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->kind, ApplyOutcomeKind::Held);
  EXPECT_EQ(outcome->reason, kApplyInvalidState);
  EXPECT_EQ(batches(), 0u);
  EXPECT_FALSE(may_have_written(handle(), "no-such-execution"));
}

TEST_F(ApplyRunTest, TheNextApplyReconcilesTheUnsettledWriteFirst) {
  admit_candidate();
  auto first = run().apply(generation(), "review-1");
  ASSERT_TRUE(first.ok());
  // The readback waits for the write's own pacing: sent once, not settled.
  EXPECT_EQ(first->kind, ApplyOutcomeKind::Held);
  EXPECT_EQ(first->reason, kApplyWriteUnsettled);
  EXPECT_EQ(batches(), 1u);

  advance(40);
  monotonic_ += 40;
  auto second = run().apply(generation(), "review-1");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->kind, ApplyOutcomeKind::Held);
  EXPECT_EQ(second->reason, kReconciledSettled);
  EXPECT_EQ(admissions_, 1);  // the second command reported the reconciliation only
  EXPECT_EQ(batches(), 1u);
  EXPECT_EQ(service_->accepted(kOpPermit).size(), 1u);
}

TEST_F(ApplyRunTest, WithThePacingWaitedOutTheOutcomeTellsAppliedFromRefused) {
  wait_out_pacing();
  admit_candidate();
  auto applied = run().apply(generation(), "review-1");
  ASSERT_TRUE(applied.ok());
  EXPECT_EQ(applied->kind, ApplyOutcomeKind::AppliedSettled) << applied->reason;
  EXPECT_EQ(applied->rig_id, "42");
  EXPECT_EQ(applied->price, kCandidate);

  // A second rig price change that MRR refuses: never the settled outcome.
  mrr_->fail_next(bw::testing::FakeMrrFault::Status403, "", "/rig/batch");
  Json rig = *mrr_->rig("42");
  rig["price"]["BTC"]["price"] = "0.0001";  // back to the listing the Review saw
  mrr_->put_rig(rig);
  advance(40);  // past the pacing of the last readback
  admit_candidate();
  auto refused = run().apply(generation(), "review-2");
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->kind, ApplyOutcomeKind::AttemptNotApplied) << refused->reason;
  EXPECT_EQ(batches(), 2u);
}

TEST_F(ApplyRunTest, AnOpenCycleIsLeftToReconcileItsOwnWork) {
  admit_candidate();
  ASSERT_TRUE(run().apply(generation(), "review-1").ok());
  cycle_active_ = true;
  admission_ = ApplyAdmission{};
  admission_.held = "An earlier signed pricing or provider execution must be reconciled first.";
  auto outcome = run().apply(generation(), "review-1");
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->reason, *admission_.held);
  EXPECT_EQ(admissions_, 2);
  EXPECT_TRUE(service_->accepted(kOpSettle).empty());
}

}  // namespace
}  // namespace bw::apply_test
