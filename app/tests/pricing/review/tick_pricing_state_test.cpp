// The account tick's automation picture on a real profile: when a step is
// due, when a fresh cycle would start clean, the scope rigs, an open cycle
// left while stopped, and the quiet answer of an unusable handle.

#include "app/pricing/review/tick_pricing_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/pricing/cycle_records/cycle_closing.h"
#include "app/tests/pricing/review/review_fixture.h"
#include "core/pricing/pricing_requests.h"
#include "core/tests/pricing/pricing_fixture.h"
#include "profile/automation/tables/automation_reads.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/automation/automation_writes.h"

namespace bw {
namespace {

using review_test::kNow;
using Rigs = std::optional<std::vector<std::string>>;

class TickPricing : public review_test::ReviewProfile {
 protected:
  void SetUp() override {
    ReviewProfile::SetUp();
    // With a cadence, for the latest-cycle gate to rest the targets.
    save_controls({"7", "9"}, 600);
    auto policy = load_current_automation_policy(handle());
    ASSERT_TRUE(policy.ok() && policy->has_value());
    policy_ = **policy;
  }

  std::int64_t revision() { return static_cast<std::int64_t>(load_automation_head(handle()).value().revision); }

  void turn_on(std::int64_t due_at) {
    ASSERT_TRUE(enable_automation(handle(), generation(), revision(), policy_.policy_digest, due_at).ok());
  }

  void open_cycle(const std::string& id = "cycle-1") {
    const AutomationHead head = load_automation_head(handle()).value();
    CycleStart start{id,
                     policy_.policy_digest,
                     policy_.scope_digest,
                     static_cast<std::int64_t>(head.revision),
                     static_cast<std::int64_t>(head.stop_generation),
                     static_cast<std::int64_t>(kNow)};
    ASSERT_TRUE(start_automation_cycle(handle(), generation(), start).ok());
  }

  TickPricingState read(bool preparing = false, bool verification_due = false) {
    TickPricingInputs inputs{preparing, verification_due, &worker_clock_};
    auto state = read_tick_pricing_state(handle(), inputs);
    EXPECT_TRUE(state.ok()) << (state.ok() ? 0 : int(state.error().kind)) << " "
                            << (state.ok() ? "" : profile_error_name(state.error().profile.kind));
    return state.ok() ? *state : TickPricingState{};
  }

  // Closes the open cycle, which carries no target marker, at kNow; the
  // head stays due.
  void close_unmarked(const std::string& id, CycleOutcome outcome, std::string_view detail) {
    ASSERT_TRUE(close_cycle(handle(), id, std::nullopt, outcome, detail, static_cast<std::int64_t>(kNow),
                            static_cast<std::int64_t>(kNow - 10))
                    .ok());
  }

  AutomationPolicy policy_;
};

const Rigs kBothRigs = std::vector<std::string>{"7", "9"};

TEST_F(TickPricing, WhenAStepIsDueAndWhetherAFreshCycleIsClear) {
  // Off: nothing due; the rig list only for a verification check, and only
  // of a policy in force.
  EXPECT_EQ(read(), TickPricingState{});
  EXPECT_EQ(read(false, true), TickPricingState{});

  // On and due: a clean profile, with the rigs under automatic control.
  turn_on(static_cast<std::int64_t>(kNow - 10));
  EXPECT_EQ(read(), (TickPricingState{kBothRigs, false, false, true, true}));
  // A timed preparation holds the step back but not the picture of a clean profile.
  EXPECT_EQ(read(true, false), (TickPricingState{std::nullopt, false, false, false, true}));
  // The latest-cycle gate blocks the next cycle: the newest closing's
  // marker did not bind, so every target rests a cadence.
  open_cycle("cycle-unbound");
  close_unmarked("cycle-unbound", CycleOutcome::Applied, "cycle_integrity_unbound_applied");
  EXPECT_EQ(read(), (TickPricingState{std::nullopt, false, false, false, false}));
  // A gate that cannot be read counts as due: the newest closing contradicts
  // its own integrity code.
  open_cycle("cycle-contradicted");
  close_unmarked("cycle-contradicted", CycleOutcome::Held, "cycle_integrity_unbound_failed");
  EXPECT_TRUE(read().cycle_step_due);

  // An unreadable clock counts as due.
  worker_clock_.set_wall_seconds(-1);
  EXPECT_TRUE(read().cycle_step_due);
  worker_clock_.set_wall_seconds(static_cast<std::int64_t>(kNow));
}

TEST_F(TickPricing, NotYetDueComputesNeitherTheStepNorTheCleanProfile) {
  turn_on(static_cast<std::int64_t>(kNow + 1));
  EXPECT_EQ(read(), TickPricingState{});
  EXPECT_EQ(read(false, true), (TickPricingState{kBothRigs, false, false, false, false}));
}

TEST_F(TickPricing, ARetainedChallengeKeepsTheProfileUnclean) {
  turn_on(static_cast<std::int64_t>(kNow - 10));
  Binding binding = pricing_test::test_binding("7");
  binding.account_id = review_test::kAccount;
  auto challenge = sign_pricing_request(testing::installation_signer(), random_, kNow, "pricing_challenge",
                                        binding, pricing_test::challenge_payload(binding), Json::object());
  ASSERT_TRUE(challenge.ok());
  ASSERT_TRUE(record_pricing_request(handle(), generation(), *challenge).ok());
  const TickPricingState state = read();
  EXPECT_TRUE(state.cycle_step_due);
  EXPECT_FALSE(state.fresh_cycle_clear);
}

TEST_F(TickPricing, AnOpenCycleWhileStoppedIsAStepWithoutRigs) {
  turn_on(static_cast<std::int64_t>(kNow - 10));
  open_cycle();
  // Open and on, but without its result it cannot be resumed: due, unclean,
  // and the rigs of both the head's and the cycle's policy.
  EXPECT_EQ(read(), (TickPricingState{kBothRigs, false, false, true, false}));

  ASSERT_TRUE(stop_automation(handle(), generation(), revision()).ok());
  EXPECT_EQ(read(true, true), (TickPricingState{std::nullopt, true, false, true, false}));
}

TEST_F(TickPricing, AnUnusableHandleIsQuietOnlyDuringAPreparation) {
  turn_on(static_cast<std::int64_t>(kNow - 10));
  handle().revoke();
  TickPricingInputs preparing{true, false, &worker_clock_};
  auto quiet = read_tick_pricing_state(handle(), preparing);
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(*quiet, TickPricingState{});

  for (const TickPricingInputs& inputs : {TickPricingInputs{false, false, &worker_clock_},
                                          TickPricingInputs{true, true, &worker_clock_}}) {
    auto refused = read_tick_pricing_state(handle(), inputs);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, StorageErrorKind::Profile);
    EXPECT_EQ(refused.error().profile.kind, ProfileErrorKind::Revoked);
  }
}

}  // namespace
}  // namespace bw
