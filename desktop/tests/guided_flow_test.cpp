// The guided turn-on after each finished command: save once the
// preparation is ready, Turn On once the snapshot shows exactly the saved
// draft, and "blocked" on any mismatch or refusal.
#include "desktop/workspace/guided_flow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <variant>

#include "testing/fake_clock.h"
#include "testing/worker_driver/worker_driver.h"

namespace bw {
namespace {

// Drives the flow by hand, one step for each finished command, without a worker answering. The
// test plays the worker: it edits the held snapshot, calls step, then takes out what was sent. The
// clock is declared before the detached handle because members are built in declaration order and
// the handle is made with the clock.
struct Flow {
  Flow() : detached(make_detached_handle("/data/brackenway/profile", clock)) {
    handle().held_snapshot().profile_generation = 10;
    model.policy().set_policy_rig_ids(QStringLiteral("42"));
  }
  DetachedWorker& handle() { return *detached.handle; }
  // The defaults stand for no preparation at all, which suits the steps after the save. The
  // pending turn-on lives in the fixture, so it carries over from one step to the next.
  void step(std::uint64_t preparation_number = 0, std::uint8_t preparation_state = 0) {
    SharedStatus shared;
    shared.preparation.number = preparation_number;
    shared.preparation.state = preparation_state;
    advance_guided_flow(model, handle(), shared, pending);
  }
  // Takes at most one command and clears the in-flight mark even when none was sent, so the next
  // step sees a worker with nothing running.
  std::optional<WorkerCommand> sent() {
    auto received = detached.commands.try_receive();
    handle().held_in_flight().reset();  // the command has finished
    if (!received.value) return std::nullopt;
    return std::move(received.value->command);
  }
  QString state() const { return model.preparation().pricing_flow_state(); }

  testing::FakeClock clock;
  DetachedHandle detached;
  WindowModel model;
  std::optional<PendingTurnOn> pending;
};

// The snapshot after the draft of `flow` was saved as it was sent.
void show_saved_draft(Flow& flow) {
  ASSERT_TRUE(flow.pending.has_value());
  const SavePolicy& draft = flow.pending->draft;
  PricingControlsState& controls = flow.handle().held_snapshot().pricing_controls;
  SavedPolicyState saved;
  // The new reference differs from the empty one kept in the pending turn-on, which is how a save
  // that was taken is told from one that was not.
  saved.reference = "ref-new";
  saved.strategy = static_cast<std::uint8_t>(draft.controls.strategy);
  saved.cooldown_seconds = draft.controls.cooldown_seconds;
  saved.max_change_percent = draft.controls.max_step_percent;
  saved.daily_movement_percent = draft.controls.daily_movement_percent;
  saved.cadence_seconds = draft.controls.cadence_seconds;
  saved.minimum_rental_hours = draft.controls.minimum_rental_hours;
  saved.maximum_rental_hours = draft.controls.maximum_rental_hours;
  // Both the scope and the list come from the draft's rig IDs. The dereference relies on the draft
  // having them, which the fixture ensures by entering rig 42.
  saved.scope_rig_ids = *draft.rig_ids;
  saved.rig_list = draft.rig_ids;
  saved.typed_usd_day = true;
  for (const RigBounds& b : draft.bounds) {
    saved.bounds.push_back({b.rig_id, b.minimum, b.maximum, static_cast<std::uint8_t>(b.currency)});
  }
  controls.policy = saved;
  // The save moves the generation from the fixture's 10 to 11, here and in the profile below. Turn
  // On must later carry this 11 and the revision 4.
  controls.controls_generation = 11;
  controls.automation_revision = 4;
  flow.handle().held_snapshot().profile_generation = 11;
}

// A minimum above the maximum is stopped before the save, and the advanced
// form's minimum field is marked with the rule.
TEST(GuidedFlow, ABoundThatBreaksItsRuleBlocksTheSaveAndIsMarked) {
  Flow flow;
  flow.model.policy().set_policy_min_usd_day(QStringLiteral("60"));
  flow.model.policy().set_policy_max_usd_day(QStringLiteral("50"));
  flow.model.preparation().set_pricing_flow_state(QStringLiteral("preparing"));
  // State 8 is one that leads to a save when the bounds are in order, so the block here comes from
  // 60 being above 50.
  flow.step(3, 8);
  EXPECT_EQ(flow.state(), QStringLiteral("blocked"));
  EXPECT_FALSE(flow.sent().has_value());
  EXPECT_EQ(flow.model.policy().policy_marked_field(), QStringLiteral("minimum usd"));
  EXPECT_EQ(flow.model.shell().status_text().toStdString(),
            "Pricing policy was not saved: Minimum USD/day ($60) is above Maximum USD/day ($50): the minimum must "
            "not be above the maximum.");
}

TEST(GuidedFlow, PreparingWaitsSavesOrGivesUpByPreparationState) {
  struct Case {
    std::uint8_t preparation_state;
    const char* after;
    bool saves;
  };
  // With a preparation numbered 3, states 0 and 7 keep waiting, 9, 10 and 11 give up, and 8 and 12
  // send the save.
  for (const auto& c : {Case{0, "preparing", false}, Case{7, "preparing", false}, Case{9, "blocked", false},
                        Case{10, "blocked", false}, Case{11, "blocked", false}, Case{8, "saving", true},
                        Case{12, "saving", true}}) {
    Flow flow;
    flow.model.preparation().set_pricing_flow_state(QStringLiteral("preparing"));
    flow.step(3, c.preparation_state);
    EXPECT_EQ(flow.state().toStdString(), c.after) << int(c.preparation_state);
    const auto sent = flow.sent();
    EXPECT_EQ(sent.has_value(), c.saves) << int(c.preparation_state);
    if (c.saves) {
      ASSERT_TRUE(std::holds_alternative<PricingControl>(*sent));
      // The save travels inside a PricingControl command, so it is unwrapped twice. std::get
      // throws on another kind, which fails the test.
      const auto& save = std::get<SavePolicy>(std::get<PricingControl>(*sent).command);
      EXPECT_EQ(save.profile_generation, 10u);
      EXPECT_EQ(flow.model.preparation().prep_flow_detail_text(), QStringLiteral("10"));
      EXPECT_TRUE(flow.model.shell().worker_busy());
      ASSERT_TRUE(flow.pending.has_value());
      // The fixture has no saved policy before the save, so the reference remembered for the later
      // comparison is empty.
      EXPECT_EQ(flow.pending->reference_text, "");
    }
  }
  Flow closed;
  // State 8 would save, but without a profile generation there is nothing to tie the save to, so
  // the flow blocks.
  closed.handle().held_snapshot().profile_generation.reset();
  closed.model.preparation().set_pricing_flow_state(QStringLiteral("preparing"));
  closed.step(3, 8);
  EXPECT_EQ(closed.state(), QStringLiteral("blocked")) << "no open profile";
  EXPECT_FALSE(closed.sent().has_value());
}

// A Turn On or a refresh for Review whose preparation the worker refused to
// start (an older database held pricing) leaves none to wait for: the flow
// blocks, and Refresh, Review and Turn On are offered again.
TEST(GuidedFlow, APreparationThatNeverStartedIsNotWaitedFor) {
  for (const char* started : {"preparing", "refreshing"}) {
    Flow flow;
    flow.model.preparation().set_pricing_flow_state(QString::fromLatin1(started));
    // Number 0 means that no preparation exists. The same state 0 under number 3 keeps the flow
    // waiting in the tests around this one, so the number makes the difference.
    flow.step(0, 0);
    EXPECT_EQ(flow.state(), QStringLiteral("blocked")) << started;
    EXPECT_FALSE(flow.sent().has_value()) << started;
    EXPECT_FALSE(flow.pending.has_value()) << started;
  }
}

// The manual Review's refresh stops at ready: nothing is saved or turned
// on, and the owner is told Review and Apply may go on.
TEST(GuidedFlow, RefreshingForReviewEndsAtReadyWithoutSavingOrTurningOn) {
  struct Case {
    std::uint8_t preparation_state;
    const char* after;
  };
  for (const auto& c : {Case{0, "refreshing"}, Case{7, "refreshing"}, Case{9, "blocked"}, Case{11, "blocked"},
                        Case{8, "idle"}}) {
    Flow flow;
    flow.model.preparation().set_pricing_flow_state(QStringLiteral("refreshing"));
    flow.step(3, c.preparation_state);
    EXPECT_EQ(flow.state().toStdString(), c.after) << int(c.preparation_state);
    EXPECT_FALSE(flow.sent().has_value()) << int(c.preparation_state);
    EXPECT_FALSE(flow.pending.has_value());
    // Compared in both directions: the text must appear for state 8 and must be absent for the
    // other states.
    EXPECT_EQ(flow.model.shell().status_text() == QString::fromUtf8(kReviewAuthorityRefreshedText),
              c.preparation_state == 8);
  }
  EXPECT_TRUE(is_preparing_flow(QStringLiteral("refreshing")));
  EXPECT_TRUE(is_preparing_flow(QStringLiteral("preparing")));
  EXPECT_FALSE(is_preparing_flow(QStringLiteral("saving")));
}

TEST(GuidedFlow, SavingTurnsOnOnlyForExactlyTheSavedDraft) {
  Flow flow;
  flow.model.preparation().set_pricing_flow_state(QStringLiteral("preparing"));
  flow.step(3, 8);
  // Takes the save out of the queue and marks it finished; otherwise the next check for a sent
  // command would find this one.
  ASSERT_TRUE(flow.sent().has_value());
  show_saved_draft(flow);

  // Waiting for reconciliation keeps the flow saving, across snapshots.
  flow.handle().held_snapshot().pricing_controls.turn_on_waits_for_reconcile = true;
  flow.step();
  flow.step();
  EXPECT_EQ(flow.state(), QStringLiteral("saving"));
  EXPECT_FALSE(flow.sent().has_value());

  // The waiting mark is still set at this point, so readiness is enough to go on.
  flow.handle().held_snapshot().pricing_controls.turn_on_ready = true;
  flow.step();
  EXPECT_EQ(flow.state(), QStringLiteral("turning-on"));
  const auto sent = flow.sent();
  ASSERT_TRUE(sent.has_value());
  const auto& turn_on = std::get<TurnOnAutomaticPricing>(std::get<PricingControl>(*sent).command);
  // The generation comes from the snapshot after the save, not from the 10 the draft was sent
  // with.
  EXPECT_EQ(turn_on.profile_generation, 11u);
  EXPECT_EQ(turn_on.expected_automation_revision, 4u);

  flow.handle().held_snapshot().pricing_controls.automation_on = true;
  // Set just before the last step, so that finding it cleared shows that completing the flow
  // resets it.
  flow.model.policy().set_rig_selection_changed(true);
  flow.step();
  EXPECT_EQ(flow.state(), QStringLiteral("complete"));
  EXPECT_FALSE(flow.model.policy().rig_selection_changed());
  EXPECT_FALSE(flow.pending.has_value());
}

TEST(GuidedFlow, SavedPolicyMismatchesGiveUp) {
  Flow flow;
  flow.model.preparation().set_pricing_flow_state(QStringLiteral("preparing"));
  flow.step(3, 8);
  ASSERT_TRUE(flow.sent().has_value());
  show_saved_draft(flow);
  // The unchanged snapshot must match first; otherwise the refusals below would prove nothing
  // about the single changes.
  ASSERT_TRUE(saved_policy_matches(flow.handle().snapshot().pricing_controls, 11, *flow.pending));

  using Change = void (*)(PricingControlsState&, std::optional<std::uint64_t>&);
  // Each entry breaks one condition of the match. The lambdas capture nothing, so they convert to
  // plain function pointers.
  const Change changes[] = {
      [](PricingControlsState& c, std::optional<std::uint64_t>&) { c.policy->reference = ""; },  // save not taken
      [](PricingControlsState&, std::optional<std::uint64_t>& g) { g = 10; },  // generation did not move
      [](PricingControlsState& c, std::optional<std::uint64_t>&) { c.policy->rig_list.reset(); },
      [](PricingControlsState& c, std::optional<std::uint64_t>&) { c.policy->scope_rig_ids = {"43"}; },
      [](PricingControlsState& c, std::optional<std::uint64_t>&) { c.policy->strategy = 9; },
      [](PricingControlsState& c, std::optional<std::uint64_t>&) { c.policy->cadence_seconds = 301; },
      [](PricingControlsState& c, std::optional<std::uint64_t>&) { c.policy->bounds[0].maximum = "99"; },
      [](PricingControlsState& c, std::optional<std::uint64_t>&) { c.policy->typed_usd_day = false; },
      [](PricingControlsState& c, std::optional<std::uint64_t>&) { c.controls_generation.reset(); },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    // A fresh copy for each round keeps the changes from adding up, so a refusal belongs to the
    // one change made in it.
    PricingControlsState controls = flow.handle().held_snapshot().pricing_controls;
    std::optional<std::uint64_t> generation = 11;
    changes[i](controls, generation);
    EXPECT_FALSE(saved_policy_matches(controls, generation, *flow.pending)) << "change " << i;
  }

  // A save not taken while the profile moved on (the preparation's own
  // last write): sent once more at the new generation, then given up.
  flow.handle().held_snapshot().pricing_controls.policy->reference = "";
  // Turn On is reported ready, yet the flow must save again: readiness does not count while the
  // saved policy is not the draft.
  flow.handle().held_snapshot().pricing_controls.turn_on_ready = true;
  flow.step();
  EXPECT_EQ(flow.state(), QStringLiteral("saving"));
  const auto again = flow.sent();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(std::get<SavePolicy>(std::get<PricingControl>(*again).command).profile_generation, 11u);
  // The profile moves on once more, from 11 to 12, which is the condition that earned the first
  // repeat. The flow blocks all the same, so the repeat cannot go on without end.
  flow.handle().held_snapshot().profile_generation = 12;
  flow.step();
  EXPECT_EQ(flow.state(), QStringLiteral("blocked"));
  EXPECT_FALSE(flow.pending.has_value());
  EXPECT_FALSE(flow.sent().has_value());
}

TEST(GuidedFlow, CancelledRepeatsTheCancelOfALivePreparationOnly) {
  struct Case {
    std::uint64_t number;
    std::uint8_t state;
    bool cancels;
  };
  // Under number 5, states 3 and 10 are still cancelled, while 11 and 0 are left alone. State 10
  // already blocks a preparing flow, yet here it still needs the cancel. Number 0 names no
  // preparation, so even state 3 sends nothing.
  for (const auto& c : {Case{5, 3, true}, Case{5, 10, true}, Case{5, 11, false}, Case{5, 0, false},
                        Case{0, 3, false}}) {
    Flow flow;
    flow.model.preparation().set_pricing_flow_state(QStringLiteral("cancelled"));
    flow.step(c.number, c.state);
    EXPECT_EQ(flow.state(), QStringLiteral("cancelled"));
    const auto sent = flow.sent();
    ASSERT_EQ(sent.has_value(), c.cancels) << c.number << " in state " << int(c.state);
    if (c.cancels) {
      const auto& cancel = std::get<account_command::CancelPreparation>(std::get<Account>(*sent).command);
      // The cancel names the preparation by the number from the shared status, so it is aimed at
      // that one preparation.
      EXPECT_EQ(cancel.preparation_sequence, 5u);
    }
  }
}

TEST(GuidedFlow, CancelledAndCompleteFollowWhetherPricingIsOn) {
  struct Case {
    const char* before;
    bool automation_on;
    const char* after;
  };
  // Pricing found on turns cancelled into complete, and pricing found off turns complete back into
  // idle. An idle flow stays idle even when pricing is on.
  for (const Case& c : {Case{"cancelled", true, "complete"}, Case{"complete", false, "idle"},
                        Case{"complete", true, "complete"}, Case{"idle", true, "idle"}}) {
    SCOPED_TRACE(std::string(c.before) + (c.automation_on ? " on" : " off"));
    Flow flow;
    flow.handle().held_snapshot().pricing_controls.automation_on = c.automation_on;
    flow.model.preparation().set_pricing_flow_state(QString::fromUtf8(c.before));
    // An empty pending turn-on is put in place first, so that its removal after a cancel can be
    // seen.
    flow.pending = PendingTurnOn{};
    // Number 5 in state 3 is the pair that made a cancelled flow send its cancel in the test
    // above. Here nothing may be sent, so pricing being on comes before that repeat.
    flow.step(5, 3);
    EXPECT_EQ(flow.state(), QString::fromUtf8(c.after));
    // A Turn On that finished after a cancel is resolved, and nothing more is sent.
    if (std::string(c.before) == "cancelled") {
      EXPECT_FALSE(flow.pending.has_value());
    }
    EXPECT_FALSE(flow.sent().has_value());
  }
}

}  // namespace
}  // namespace bw
