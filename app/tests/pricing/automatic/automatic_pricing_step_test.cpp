// The tick's automatic pricing step as the worker assembles it: without an
// account session nothing is signed and the due cycle closes held; with a
// session but no marketplace side the cycle is reviewed once and stays open
// for a later step.

#include "app/pricing/automatic/automatic_pricing_step.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "app/pricing/recovery_backoff.h"
#include "app/tests/pricing/automatic/automatic_fixture.h"
#include "profile/open_profile/load/profile_state.h"

namespace bw {
namespace {

using automatic_test::kNow;

class AutomaticPricingStep : public automatic_test::AutomaticProfile {
 protected:
  void SetUp() override {
    AutomaticProfile::SetUp();
    for (const char* rig : {"7", "9"}) {
      ASSERT_TRUE(save_owner_economics(handle(), generation(), rig, econ_test::owner_document(), kNow - 50).ok());
    }
    turn_on(static_cast<std::int64_t>(kNow));
  }

  AutomaticPricingParts parts(bool with_session) {
    AutomaticPricingParts p;
    account_ = testing::ScriptedPricingAccount{};
    p.account = &account_;
    if (with_session) {
      // One observation of both rigs, as one delegated collection makes it.
      account_.context = [this](const std::string& rig, const std::string&, std::uint64_t) {
        PreparedPricingContext context = context_for(rig);
        context.context_id = "context-both";
        return std::optional<PreparedPricingContext>(context);
      };
      account_.client = [this]() { return client_.get(); };
      // Listed for different algorithms, so each rig is reviewed alone.
      account_.listing = [](const std::string& rig, const std::string&) {
        ListingSnapshot listing;
        listing.rig_id = std::stoull(rig);
        listing.algorithm = "algo-" + rig;
        listing.advertised_capacity = "100";
        listing.advertised_unit = "th";
        listing.currency = "BTC";
        listing.price = "0.0001";
        listing.price_unit = "th";
        return std::optional<ListingSnapshot>(listing);
      };
    }
    p.pacing_clock = &pacing_clock_;
    p.clock = &worker_clock_;
    p.random = &random_;
    return p;
  }

  RecoveryBackoff backoff_;
  std::atomic<bool> shutdown_{false};
};

TEST_F(AutomaticPricingStep, WithoutASessionTheDueCycleClosesHeldAndNothingIsSent) {
  const bw::AutomaticPricingStep step(parts(false), backoff_);
  auto held = step(handle(), shutdown_);
  ASSERT_TRUE(held.ok()) << held.error().message;
  ASSERT_TRUE(held->has_value());
  EXPECT_EQ((*held)->rfind("Automatic pricing held: ", 0), 0u) << **held;
  EXPECT_FALSE(head().active_cycle_id.has_value());
  EXPECT_TRUE(service_->log().empty());
}

TEST_F(AutomaticPricingStep, WithoutTheMarketplaceSideAPricedCycleWaitsOpen) {
  const bw::AutomaticPricingStep step(parts(true), backoff_);
  auto reviewed = step(handle(), shutdown_);
  ASSERT_TRUE(reviewed.ok()) << reviewed.error().message;
  EXPECT_FALSE(reviewed->has_value()) << **reviewed;
  ASSERT_TRUE(head().active_cycle_id.has_value());
  const std::size_t sent = service_->log().size();
  EXPECT_GT(sent, 0u);

  // The next step resumes it and, still without the Apply road, sends
  // nothing new.
  auto again = step(handle(), shutdown_);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_FALSE(again->has_value());
  EXPECT_EQ(service_->log().size(), sent);

  // The worker's stop reaches the cycle.
  shutdown_ = true;
  auto stopped = step(handle(), shutdown_);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(stopped->value_or(""), "Automatic pricing stopped before a provider mutation.");
  EXPECT_FALSE(head().active_cycle_id.has_value());
}

}  // namespace
}  // namespace bw
