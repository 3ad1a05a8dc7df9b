// A manual Review over a profile whose last Apply was interrupted: the open
// execution is reconciled first, once, and its outcome is the Review's
// answer; without a reconciliation the Review's own gate refuses.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/pricing/review/signed_review.h"
#include "app/tests/pricing/scripted_pricing_account.h"
#include "profile/operations/pricing/price_execution_ops.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/tests/operations/pricing_road_fixture.h"
#include "testing/fake_clock.h"
#include "testing/fake_random.h"

namespace bw {
namespace {

using execution_test::T0;
using pricing_ops_test::PricingRoad;
using pricing_ops_test::world;
// SetUp leaves one prepared execution in the price journal, and each test then runs
// review_single_rig with a different scripted reconciliation. The script's result decides the
// answer: a text becomes the Review's outcome, an empty text or no script leaves the refusal to
// the gate, and a failure is returned as one. A test sets reconcile_ before it calls review(),
// because environment() reads it on each call. prepared_ counts requests for a pricing context, so
// 0 shows that the Review stopped before asking for one.
constexpr std::uint64_t kReconcileAt = T0 + 10;

class ReviewReconcileFirst : public PricingRoad {
 protected:
  void SetUp() override {
    PricingRoad::SetUp();
    worker_clock_.set_wall_seconds(static_cast<std::int64_t>(kReconcileAt));
    const auto& w = world();
    // A prepared execution of an Apply that stopped before its claim.
    ASSERT_TRUE(start_price_journal(handle(), 0, binding_of_store_).ok());
    // Each write names the generation the one before it left, 0 to 3, so these steps can't be
    // reordered or added to without renumbering.
    ASSERT_TRUE(record_pricing_request(handle(), 1, w.road.permit).ok());
    // The permit is completed so that the execution is the only work left open, not a pending
    // request as well.
    ASSERT_TRUE(complete_pricing_request(handle(), 2, w.road.permit, w.road.permit_ok).ok());
    ASSERT_TRUE(record_execution_prepared(handle(), 3, w.road.execution, key_hash(), credentials(), kReconcileAt).ok());
  }

  ReviewEnvironment environment() {
    ReviewEnvironment env;
    env.session = &account_;
    // The context is counted and then withheld, so a Review that got past the gate would show up
    // in prepared_.
    account_.context = [this](const std::string&, const std::string&, std::uint64_t) {
      ++prepared_;
      return std::optional<PreparedPricingContext>();
    };
    env.reconcile = testing::reconciler_of(reconciler_, reconcile_);
    env.clock = &worker_clock_;
    env.random = &random_;
    return env;
  }

  StorageResult<ReviewOutcome> review() { return review_single_rig(handle(), environment(), generation()); }

  testing::FakeClock worker_clock_;
  testing::ScriptedPricingAccount account_;
  bw::testing::ScriptedRandom random_;
  testing::ReconcileScript reconcile_;
  std::optional<testing::ScriptedReconciler> reconciler_;
  int prepared_ = 0;
};

TEST_F(ReviewReconcileFirst, TheOpenExecutionIsReconciledOnceAndItsOutcomeAnswered) {
  int runs = 0;
  reconcile_ = [&](ProfileHandle&) -> PricingStepResult<std::string> {
    ++runs;
    return std::string("The interrupted Apply was closed without a provider mutation.");
  };
  auto outcome = review();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(runs, 1);
  // Held with the script's own text means the call ends with the reconciliation; no request was
  // made, hence no request id.
  EXPECT_EQ(outcome->kind, ReviewOutcomeKind::Held);
  EXPECT_EQ(outcome->reason_text, "The interrupted Apply was closed without a provider mutation.");
  EXPECT_FALSE(outcome->request_id.has_value());
  EXPECT_EQ(prepared_, 0);
}

TEST_F(ReviewReconcileFirst, WithoutAReconciliationTheGateRefusesTheReview) {
  struct Case {
    const char* name;
    testing::ReconcileScript reconcile;
  };
  // An empty text reports that nothing was reconciled. The execution stays open in both cases, so
  // the second meets the same gate on the same profile.
  const Case cases[] = {
      {"none wired", nullptr},
      {"nothing reconciled", [](ProfileHandle&) -> PricingStepResult<std::string> { return std::string(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reconcile_ = c.reconcile;
    auto outcome = review();
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->reason_text, kEarlierWorkOpenSentence);
    EXPECT_EQ(prepared_, 0);
  }
}

TEST_F(ReviewReconcileFirst, AStoreFailureOfTheReconciliationIsPassedOn) {
  reconcile_ = [](ProfileHandle&) -> PricingStepResult<std::string> {
    // The I/O error is wrapped twice, as a storage error inside a step failure, and has to come
    // out of the Review with its kind intact and not as a Held outcome.
    return Err{PricingStepFailure::of(StorageError{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::Io}})};
  };
  auto outcome = review();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().profile.kind, ProfileErrorKind::Io);
}

}  // namespace
}  // namespace bw
