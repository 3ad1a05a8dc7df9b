// The target choice on a real profile: round robin over the policy's
// targets by their last pricing, and the wait when every target rests.

#include "app/pricing/automatic/target_choice.h"

#include <gtest/gtest.h>

#include "app/tests/pricing/automatic/automatic_fixture.h"

namespace bw {
namespace {

using automatic_test::kCadence;
using automatic_test::kNow;

constexpr auto kChoiceStart = static_cast<std::int64_t>(kNow);

class TargetChoice : public automatic_test::AutomaticProfile {
 protected:
  void SetUp() override {
    AutomaticProfile::SetUp();
    turn_on(kChoiceStart);
    install_index();
  }

  std::optional<std::string> chosen(std::int64_t now) {
    auto due = select_next_target(handle(), policy_, now, kCadence);
    EXPECT_TRUE(due.ok());
    if (!due.ok() || !due->target) return std::nullopt;
    return due->target->rig_id;
  }

  void price(const std::string& id, std::size_t target, std::int64_t at) {
    open_cycle(id, at, target);
    ASSERT_TRUE(describe_cycle_outcome(handle(), id, at + 1, ResultOutcome::Applied, kCadence).ok());
  }
};

TEST_F(TargetChoice, RoundRobinByLastPricingThenWaitsForTheEarliestRest) {
  // Targets in order: rig 7, rig 9.
  EXPECT_EQ(chosen(kChoiceStart), "7");
  price("cycle-1", 0, kChoiceStart);
  EXPECT_EQ(chosen(kChoiceStart + 2), "9");
  price("cycle-2", 1, kChoiceStart + 2);

  // Both priced within the cadence: nothing is due until rig 7 has rested.
  auto due = select_next_target(handle(), policy_, kChoiceStart + 10, kCadence);
  ASSERT_TRUE(due.ok());
  EXPECT_FALSE(due->target);
  EXPECT_EQ(due->next_due, kChoiceStart + 1 + kCadence);

  // After a full rest the one after the last priced comes first: rig 7.
  EXPECT_EQ(chosen(kChoiceStart + 3 + kCadence), "7");
  price("cycle-3", 0, kChoiceStart + 3 + kCadence);
  EXPECT_EQ(chosen(kChoiceStart + 5 + 2 * kCadence), "9");
}

TEST_F(TargetChoice, NoRetryWithoutSignedRetryRows) {
  price("cycle-1", 0, kChoiceStart);
  auto retry = find_signed_retry_target(handle(), client_.get(), policy_, kChoiceStart + 5);
  ASSERT_TRUE(retry.ok());
  EXPECT_EQ(retry->state, SignedRetryState::None);
}

}  // namespace
}  // namespace bw
