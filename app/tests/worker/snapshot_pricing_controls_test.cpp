/*
 * Checks how build_pricing_controls_state turns the worker's policy, readiness, automation head
 * and view into the flat state the pricing controls read. Fixture owns one consistent set of those
 * inputs; a test changes a field, builds again and compares, so each build reflects the inputs as
 * they stand at that moment. Much of the output is plain numbers for states, currencies,
 * strategies and gates, and the expectations here fix those numbers.
 */
#include "app/worker/snapshot_pricing_controls.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

// The two members differ on purpose: rig 101 has both a minimum and a maximum in BTC, while rig
// 102 has a DOGE maximum and no minimum. The scope kind is the only thing a caller varies.
AutomationPolicy two_rig_policy(AutomationScopeKind kind) {
  AutomationPolicy p;
  p.policy_digest = "digest-1";
  p.controls.strategy = PricingStrategy::Fast;
  p.controls.cadence_seconds = 600;
  p.controls.minimum_rental_hours = 4;
  p.controls.max_step_percent = "2.5";
  p.scope_kind = kind;
  p.members = {"101", "102"};
  p.bounds = {{"101", PricingCurrency::BTC, "0.5", "2", BoundsUnit::UsdPerListingDay},
              {"102", PricingCurrency::DOGE, std::nullopt, "3", BoundsUnit::UsdPerListingDay}};
  return p;
}

// inputs.current_policy points at the policy member of the same object. Assigning a new value to
// policy is therefore seen by the next build, but a copied Fixture would still point into the one
// it was copied from.
struct Fixture {
  AutomationPolicy policy = two_rig_policy(AutomationScopeKind::Selected);
  ReadinessInputs inputs;
  PricingReadiness readiness;
  AutomationHead head;
  PricingView view;
  Fixture() {
    inputs.current_policy = &policy;
    // One target for each count below: 101 is ready, 102 is checking, and 103 has neither a
    // currency nor a bound and falls under other.
    readiness.targets = {{"101", PricingCurrency::BTC, TargetState::Ready, "ready text", 50, std::nullopt},
                         {"102", PricingCurrency::DOGE, TargetState::Checking, "checking", std::nullopt, std::nullopt},
                         {"103", std::nullopt, TargetState::BoundsMissing, "no bound", std::nullopt, std::nullopt}};
    readiness.ready_count = 1;
    readiness.checking_count = 1;
    readiness.other_count = 1;
    readiness.sentence = "do this next";
    head.revision = 7;
    view.saved_controls_text = "saved controls";
  }
  PricingControlsState build(const OwnerEconomicsWire* economics = nullptr) {
    return build_pricing_controls_state({inputs, readiness, head, view, 12, economics});
  }
};

TEST(SnapshotPricingControls, CarriesCountsTargetsAndTheReviewOfItsOwnTarget) {
  Fixture f;
  // The review matches the second target in both rig and currency, so its price 0.01 and expiry
  // 900 must appear on that target alone, as well as in latest_signed_target.
  f.view.review = SignedReview{"review-9", "102", "DOGE", "0.01", "fresh", 900, 0};
  f.readiness.review_allowed = true;
  const PricingControlsState s = f.build();
  EXPECT_EQ(s.controls_generation, 12u);
  EXPECT_EQ(s.automation_revision, 7u);
  EXPECT_FALSE(s.automation_on);
  EXPECT_EQ(s.ready_count, 1u);
  EXPECT_EQ(s.refreshing_count, 1u);
  EXPECT_EQ(s.waiting_count, 1u);
  EXPECT_TRUE(s.readiness_flag_1);
  EXPECT_TRUE(s.readiness_flag_2);
  EXPECT_FALSE(s.readiness_flag_3);
  EXPECT_TRUE(s.readiness_flag_4);
  EXPECT_EQ(s.off_reason, 1);
  EXPECT_EQ(s.policy_notice, "do this next");
  EXPECT_EQ(s.controls_notice, "saved controls");
  ASSERT_TRUE(s.latest_signed_target);
  EXPECT_EQ(s.latest_signed_target->first_text, "review-9");
  EXPECT_EQ(s.latest_signed_target->price, "0.01");

  ASSERT_EQ(s.targets.size(), 3u);
  // States arrive as numbers: Ready is 0, Checking is 1 and BoundsMissing is 5. DOGE is currency
  // 3, while a target without a currency keeps the field empty instead of getting a default
  // number.
  EXPECT_EQ(s.targets[0].state, 0);
  EXPECT_EQ(s.targets[0].next_check_at, 50u);
  EXPECT_FALSE(s.targets[0].signed_price);  // the review prices rig 102 in DOGE only
  EXPECT_EQ(s.targets[1].state, 1);
  EXPECT_EQ(s.targets[1].currency, 3);
  EXPECT_EQ(s.targets[1].signed_price, "0.01");
  EXPECT_EQ(s.targets[1].signed_valid_until, 900u);
  EXPECT_EQ(s.targets[2].state, 5);
  EXPECT_FALSE(s.targets[2].currency);
}

TEST(SnapshotPricingControls, TurnOnWaitsOnlyBehindWorkThatReconciles) {
  Fixture f;
  f.readiness.turn_on_allowed = true;
  EXPECT_TRUE(f.build().turn_on_ready);
  EXPECT_FALSE(f.build().turn_on_waits_for_reconcile);
  // Not being allowed to turn on is not enough to count as waiting. With nothing running the flag
  // stays false, and only the active cycle set next makes it true.
  f.readiness.turn_on_allowed = false;
  EXPECT_FALSE(f.build().turn_on_waits_for_reconcile);
  f.inputs.active_cycle = true;
  EXPECT_TRUE(f.build().turn_on_waits_for_reconcile);
  f.head.enabled = true;  // already on: nothing to turn on
  const PricingControlsState on = f.build();
  EXPECT_FALSE(on.turn_on_ready);
  EXPECT_FALSE(on.turn_on_waits_for_reconcile);
  EXPECT_TRUE(on.readiness_flag_3);
  // off_reason follows readiness_kind even while automation is on: the untouched default gave 1 in
  // the test above, and 2 gives 3 here.
  f.readiness.readiness_kind = 2;
  EXPECT_EQ(f.build().off_reason, 3);
}

// While on, what a due cycle still waits for, the running cycle first;
// nothing while off.
TEST(SnapshotPricingControls, NamesWhatTheNextCycleWaitsFor) {
  struct Case {
    bool enabled, active_cycle, pending_work, preparing, scope_current;
    std::uint8_t gate;
  };
  // The rows fix the order of precedence. With everything pending at once the running cycle wins
  // (1); without it pending work comes next (3), ahead of preparation. Preparation and a scope
  // that is no longer current both give 2, each shown alone in its own row. The last row has a
  // running cycle and pending work but is off, so it gives 0.
  const Case cases[] = {
      {true, false, false, false, true, 0},  {true, true, true, true, false, 1}, {true, false, true, true, false, 3},
      {true, false, false, true, true, 2},   {true, false, false, false, false, 2},
      {false, true, true, true, false, 0},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.head.enabled = c.enabled;
    f.inputs.active_cycle = c.active_cycle;
    f.inputs.pending_work = c.pending_work;
    f.inputs.scope_authority_current = c.scope_current;
    if (c.preparing) f.inputs.preparation_progress = "Renewing the lease";
    // Set in every row, yet reported only where the gate is 1, so a count left in the inputs does
    // not show when no cycle is named as running.
    f.inputs.cycle_written = 1;
    EXPECT_EQ(f.build().cycle_targets_written, c.gate == 1 ? 1u : 0u);
    EXPECT_EQ(f.build().next_cycle_gate, c.gate) << c.enabled << c.active_cycle << c.pending_work << c.preparing
                                                 << c.scope_current;
  }
  // An older customer.sqlite3 waits for the owner's answer before anything
  // else the cycle waits for; while off it says nothing.
  for (const bool enabled : {true, false}) {
    Fixture f;
    f.head.enabled = enabled;
    f.inputs.active_cycle = true;
    f.inputs.pending_work = true;
    // The hold is set together with a running cycle and pending work, which alone would give 1;
    // the result 4 shows that it outranks both.
    f.inputs.owner_hold = "customer.sqlite3 is older than this installation's provider-nonce.sqlite3.";
    EXPECT_EQ(f.build().next_cycle_gate, enabled ? 4 : 0) << enabled;
  }
}

TEST(SnapshotPricingControls, SavedPolicyAndEconomics) {
  Fixture f;
  OwnerEconomicsWire economics{"owner-usd-economics-v1", "140", "0.1", "0", "1", "0.03", "0.5", "0.000001"};
  PricingControlsState s = f.build(&economics);
  ASSERT_TRUE(s.policy);
  EXPECT_EQ(s.policy->reference, "digest-1");
  EXPECT_EQ(s.policy->strategy, 0);
  EXPECT_EQ(s.policy->cadence_seconds, 600u);
  EXPECT_EQ(s.policy->minimum_rental_hours, 4u);
  EXPECT_EQ(s.policy->max_change_percent, "2.5");
  EXPECT_EQ(s.policy->rig_list, (std::vector<std::string>{"101", "102"}));
  ASSERT_EQ(s.policy->bounds.size(), 2u);
  // The absent minimum has to stay absent: turning it into a zero would show a bound the owner
  // never saved.
  EXPECT_EQ(s.policy->bounds[1], (SavedBoundEntry{"102", std::nullopt, "3", 3}));
  EXPECT_FALSE(s.policy->typed_usd_day);  // no digests: not an intact USD/day policy
  ASSERT_TRUE(s.economics);
  EXPECT_EQ(s.economics->power_watts, "140");
  EXPECT_EQ(s.economics->provider_min_btc, "0.000001");

  // For AllEligible rig_list is empty, since no rigs were picked by hand, but scope_rig_ids still
  // carries both members. This build also passes no economics, so the values from the earlier
  // build must not linger.
  f.policy = two_rig_policy(AutomationScopeKind::AllEligible);
  s = f.build();
  EXPECT_FALSE(s.policy->rig_list);
  EXPECT_EQ(s.policy->scope_rig_ids.size(), 2u);
  EXPECT_FALSE(s.economics);

  // A null policy is a valid input meaning that none is saved: the build leaves policy empty and
  // clears readiness_flag_2.
  f.inputs.current_policy = nullptr;
  s = f.build();
  EXPECT_FALSE(s.policy);
  EXPECT_FALSE(s.readiness_flag_2);
}

}  // namespace
}  // namespace bw
