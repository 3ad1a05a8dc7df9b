// Review, Apply, Turn On and Stop on a real profile through the pricing
// controller: the Review road, without a provider context, holds with its
// sentence and sends nothing; Turn On reconciles
// first and switches the saved policy on; Stop switches it off.

#include "app/worker/profile_pricing_control.h"

#include <gtest/gtest.h>

#include "app/tests/pricing/review/review_fixture.h"
#include "profile/operations/automation/handle_automation_reads.h"

namespace bw {
namespace {

class ProfilePricingControl : public review_test::ReviewProfile {
 protected:
  void SetUp() override {
    ReviewProfile::SetUp();
    // Scheduled controls, so that Turn On may switch them on.
    PricingPolicyInput in;
    in.max_step_percent = "10";
    in.rig_ids = std::vector<std::string>{"7", "9"};
    for (const char* rig : {"7", "9"}) in.bounds.push_back(PolicyBoundInput{rig, "1.5", "9", true, "BTC"});
    in.minimum_rental_hours = 3;
    in.cadence_seconds = 600;
    in.generation = generation();
    PricingControllerView scratch;
    ASSERT_TRUE(save_pricing_policy(scratch, handle(), review_test::kNow - 100, in, in.rig_ids).ok());
    // No provider context and no session client.
    environment_.account = &no_session_;
    environment_.reconcile = &reconciler_.emplace([this](ProfileHandle&) -> PricingStepResult<std::string> {
      ++reconciled_;
      return std::string();
    });
    environment_.clock = &worker_clock_;
    environment_.random = &system_random();
  }

  template <typename Command>
  StorageStatus run(const Command& command) {
    return run_profile_pricing_control(view_, worker_, handle(), environment_, command);
  }
  std::uint64_t revision() { return load_automation_head(handle()).value().revision; }
  bool enabled() { return load_automation_head(handle()).value().enabled; }

  PricingControlEnvironment environment_;
  PricingControllerView view_;
  ProfileWorker worker_;
  int reconciled_ = 0;
  testing::ScriptedPricingAccount no_session_;
  std::optional<testing::ScriptedReconciler> reconciler_;
};

TEST_F(ProfilePricingControl, ReviewWithoutAProviderContextHoldsAndSendsNothing) {
  ASSERT_TRUE(run(ReviewPrice{generation()}));
  EXPECT_EQ(reconciled_, 0);  // nothing open to reconcile
  EXPECT_EQ(view_.review_state, ReviewState::Held);
  EXPECT_NE(worker_.pricing_view.readiness_text.find(kRefreshRigSentence), std::string::npos)
      << worker_.pricing_view.readiness_text;
  EXPECT_TRUE(service_->log().empty());
}

TEST_F(ProfilePricingControl, TurnOnReconcilesFirstAndStopSwitchesOff) {
  ASSERT_FALSE(enabled());
  ASSERT_TRUE(run(TurnOnAutomaticPricing{generation(), revision()}));
  EXPECT_EQ(reconciled_, 1);
  EXPECT_TRUE(enabled()) << worker_.pricing_view.readiness_text;
  EXPECT_FALSE(worker_.pricing_view.readiness_text.empty());

  ASSERT_TRUE(run(StopAutomaticPricing{generation(), revision()}));
  EXPECT_FALSE(enabled());
  // A stale revision changes nothing.
  const auto stale = run(TurnOnAutomaticPricing{generation(), revision() + 5});
  EXPECT_FALSE(stale.ok() && enabled());
  EXPECT_TRUE(service_->log().empty());
}

TEST_F(ProfilePricingControl, SavePolicyAndEconomicsDoNotRunHere) {
  EXPECT_TRUE(runs_on_profile_controller(ReviewPrice{}));
  EXPECT_TRUE(runs_on_profile_controller(ApplyReviewedPrice{}));
  EXPECT_FALSE(runs_on_profile_controller(SavePolicy{}));
  EXPECT_FALSE(runs_on_profile_controller(SaveEconomics{}));
}

TEST_F(ProfilePricingControl, ApplyWithoutAnAccountSessionHoldsAndSendsNothing) {
  ASSERT_TRUE(run(ApplyReviewedPrice{"review-1", generation()}));
  EXPECT_EQ(worker_.pricing_view.readiness_text, "Apply held: " + std::string(kApplyNoSession));
  EXPECT_EQ(reconciled_, 0);
  EXPECT_TRUE(service_->log().empty());
}

}  // namespace
}  // namespace bw
