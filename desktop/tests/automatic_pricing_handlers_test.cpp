// The guided turn-on's words and the steps block's rig confirmation: what
// each sends to the worker, the flow state it leaves, and the refusals that
// send nothing.
#include "desktop/workspace/pricing_handlers.h"
#include "desktop/workspace/account_handlers.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QString>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/account/preparation/preparation_scope.h"
#include "app/interfaces/rig_verification_shown.h"
#include "app/interfaces/worker_facade.h"
#include "desktop/workspace/command_gate.h"
#include "testing/fake_clock.h"
#include "testing/worker_driver/worker_driver.h"

namespace bw {
namespace {

// One window, one workspace and a worker handle with no worker thread behind it. The handlers run
// as they would in the program, while the test plays the worker: it writes the snapshot and shared
// status the handlers read, and takes their commands from the other end of the channel.
struct PricingHarness {
  // Only the handle moves into the workspace; the command receiver stays in `detached`, where
  // sent() reads it. With `with_worker` false the workspace's cell stays empty, and handle() must
  // not be called.
  explicit PricingHarness(bool with_worker = true) : detached(make_detached_handle("/data/brackenway/profile", clock)) {
    if (with_worker) workspace.worker.put(std::move(detached.handle));
    model.shell().set_selected_tab(QStringLiteral("Pricing"));
  }
  QPointer<WindowModel> window() { return QPointer<WindowModel>(&model); }
  DetachedWorker& handle() {
    // The cast holds because the constructor puts a detached handle in the cell. The borrow is a
    // temporary that ends with this statement, so the returned reference does not keep the cell
    // borrowed when a handler borrows it next.
    auto* handle = static_cast<DetachedWorker*>(workspace.worker.borrow().worker());
    if (handle == nullptr) std::abort();
    return *handle;
  }
  void know_rigs(std::initializer_list<const char*> ids) {
    KnownRigList& known = handle().held_snapshot().known_rigs;
    known.account = "owner";
    for (const char* id : ids) known.rigs.push_back(KnownRig{id, std::string("Rig ") + id});
  }
  void share(const std::function<void(SharedStatus&)>& change) { handle().held_shared_status().update(change); }
  // The worker's preparation of these rigs reached ready: the owner
  // confirmed their signed names and the leases are taken.
  void prepared(std::vector<std::string> ids) {
    // State 8 is the ready state. A test that needs an earlier state calls this first and then
    // overwrites `state`, keeping the number and the rigs. The ids must form a list the normalizer
    // accepts, since its value is taken unchecked.
    share([&](SharedStatus& s) {
      s.preparation.number = 4;
      s.preparation.state = 8;
      s.preparation.rig_ids = normalize_rig_id_list(ids).value();
    });
  }
  // Takes the oldest waiting command without blocking, or nothing. Taking one also clears the
  // in-flight mark, as if the worker had finished, so a later action is not refused as busy.
  std::optional<WorkerCommand> sent() {
    auto received = detached.commands.try_receive();
    if (!received.value) return std::nullopt;
    handle().held_in_flight().reset();
    return std::move(received.value->command);
  }
  template <class T>
  std::optional<T> sent_account() {
    // The command is consumed even when it turns out to be of another type, so a mismatch returns
    // nothing and the command cannot be read again.
    auto command = sent();
    if (!command || !std::holds_alternative<Account>(*command)) return std::nullopt;
    const Account& account = std::get<Account>(*command);
    if (!std::holds_alternative<T>(account.command)) return std::nullopt;
    return std::get<T>(account.command);
  }
  void act(const char* word) { handle_automatic_pricing_action(window(), workspace, QString::fromUtf8(word)); }
  QString state() const { return model.preparation().pricing_flow_state(); }

  // Members are built in this order: the clock must come before `detached`, whose initializer is
  // given it.
  testing::FakeClock clock;
  DetachedHandle detached;
  Workspace workspace;
  WindowModel model;
};

// Turn On never stands in for the owner's consent: until the owner has
// confirmed the signed names of exactly the chosen rigs in a preparation
// that reached ready, it prepares them and sends nothing else, whatever
// scope was saved or prepared before.
TEST(AutomaticPricingAction, TurnOnPreparesTheChosenRigsUntilTheirPreparationIsReady) {
  struct Case {
    const char* name;
    std::vector<std::string> prepared;  // empty: no preparation
    std::uint8_t state;
  };
  // The known rigs are 7 and 12 in each case. A ready preparation counts only for exactly that
  // set, so one for 7 alone and one for 7, 12 and 13 are both as good as none.
  const Case cases[] = {
      {"no preparation", {}, 0},
      {"names awaiting confirmation", {"7", "12"}, 1},
      {"ready for fewer rigs", {"7"}, 8},
      {"ready for more rigs", {"7", "12", "13"}, 8},
  };
  for (const Case& c : cases) {
    PricingHarness h;
    h.handle().held_snapshot().profile_generation = 10;
    h.know_rigs({"7", "12"});
    if (!c.prepared.empty()) {
      h.prepared(c.prepared);
      // prepared() has just set the ready state; this puts the case's own state in its place, 1
      // for names that still await the owner.
      h.share([&](SharedStatus& s) { s.preparation.state = c.state; });
    }
    h.act("turn-on");
    EXPECT_EQ(h.state(), QStringLiteral("preparing")) << c.name;
    EXPECT_FALSE(h.workspace.pending_turn_on.has_value()) << c.name;
    // The ids are ordered as text, not as numbers: "12" comes before "7" because '1' sorts before
    // '7'. The preparation command below carries the same order.
    EXPECT_EQ(h.model.policy().policy_rig_ids(), QStringLiteral("12, 7")) << c.name;
    auto start = h.sent_account<account_command::StartPreparation>();
    ASSERT_TRUE(start.has_value()) << c.name << ": nothing but the preparation is sent";
    EXPECT_EQ(start->rig_ids, (std::vector<std::string>{"12", "7"})) << c.name;
    // sent_account() cleared the in-flight mark, so this second read proves that no save or
    // turn-on was queued behind the preparation.
    EXPECT_FALSE(h.sent().has_value()) << c.name;
  }
}

TEST(AutomaticPricingAction, TurnOnOfAPreparedScopeSavesTheKnownRigsAsScopeAndWaitsForTheSave) {
  PricingHarness h;
  h.handle().held_snapshot().profile_generation = 10;
  h.know_rigs({"7", "12"});
  // The same two rigs in a ready preparation are what lets Turn On go past preparing. The order
  // they are given in does not matter.
  h.prepared({"12", "7"});
  h.model.policy().set_automatic_strategy(QStringLiteral("Premium"));
  h.act("turn-on");
  EXPECT_EQ(h.state(), QStringLiteral("saving"));
  EXPECT_TRUE(h.model.shell().worker_busy());
  EXPECT_TRUE(h.model.preparation().rig_choice_active());
  EXPECT_TRUE(h.model.policy().rig_selection_changed());
  EXPECT_EQ(h.model.policy().policy_rig_ids(), QStringLiteral("12, 7"));
  // The turn-on itself is not sent yet. It is kept in the workspace while the save runs, and the
  // one command on the channel is the SavePolicy.
  ASSERT_TRUE(h.workspace.pending_turn_on.has_value());
  auto command = h.sent();
  ASSERT_TRUE(command && std::holds_alternative<PricingControl>(*command));
  const auto& save = std::get<SavePolicy>(std::get<PricingControl>(*command).command);
  ASSERT_TRUE(save.rig_ids.has_value());
  EXPECT_EQ(*save.rig_ids, (std::vector<std::string>{"7", "12"}));  // the draft orders by number
  // The save names the profile generation it was drawn up for, 10 as in the snapshot, and the
  // flow's detail text shows the same number.
  EXPECT_EQ(save.profile_generation, 10u);
  EXPECT_EQ(h.model.preparation().prep_flow_detail_text(), QStringLiteral("10"));
}

TEST(AutomaticPricingAction, TurnOnRefusalsBlockAndSendNothing) {
  {
    PricingHarness h;  // no rig known anywhere
    h.handle().held_snapshot().profile_generation = 10;
    h.act("turn-on");
    EXPECT_EQ(h.state(), QStringLiteral("blocked"));
    EXPECT_EQ(h.model.shell().status_text(), QString::fromUtf8(kNoRigForTurnOnText));
    EXPECT_FALSE(h.sent().has_value());
  }
  {
    PricingHarness h;  // no profile open
    // The rig is known and its preparation ready, so the unset profile generation is the one thing
    // left to refuse.
    h.know_rigs({"7"});
    h.prepared({"7"});
    h.act("turn-on");
    EXPECT_EQ(h.state(), QStringLiteral("blocked"));
    EXPECT_FALSE(h.sent().has_value());
  }
  {
    PricingHarness h;  // a field the draft cannot read
    h.handle().held_snapshot().profile_generation = 10;
    h.know_rigs({"7"});
    h.prepared({"7"});
    // The preparation is ready, so the flow gets as far as reading the draft, where "cheap" is no
    // number. The turn-on must not stay pending after that, or a later save could set it off.
    h.model.policy().set_policy_min_usd_day(QStringLiteral("cheap"));
    h.act("turn-on");
    EXPECT_EQ(h.state(), QStringLiteral("blocked"));
    EXPECT_FALSE(h.workspace.pending_turn_on.has_value());
    EXPECT_FALSE(h.sent().has_value());
  }
  {
    PricingHarness h;  // another command in flight: refused before the flow moves
    h.handle().held_snapshot().profile_generation = 10;
    // Any value here marks a command as running. Unlike the refusals above, this one leaves the
    // flow at "idle" and puts its sentence in the busy refusal text, because the press changed
    // nothing.
    h.handle().held_in_flight() = 3;
    h.know_rigs({"7"});
    h.prepared({"7"});
    h.act("turn-on");
    EXPECT_EQ(h.state(), QStringLiteral("idle"));
    EXPECT_FALSE(h.model.preparation().rig_choice_active());
    EXPECT_EQ(h.model.shell().busy_refusal_text(), QString::fromUtf8(kWaitForOperationText));
    EXPECT_FALSE(h.workspace.pending_turn_on.has_value());
    EXPECT_FALSE(h.sent().has_value());
  }
  {
    PricingHarness h(false);  // no worker: nothing happens
    h.act("turn-on");
    EXPECT_EQ(h.state(), QStringLiteral("idle"));
  }
}

TEST(AutomaticPricingAction, StartAllPreparesEveryKnownRig) {
  PricingHarness h;
  h.know_rigs({"7"});
  // Rig 9 is known only as a controlled rig and rig 7 only from the known list; start-all must
  // join both sources, giving {"7", "9"}.
  h.share([](SharedStatus& s) { s.controlled_rigs.push_back(ControlledRig{"9", true}); });
  // Leftovers of an earlier flow: a pending turn-on, an open rig choice and a given consent.
  // Start-all has to clear all three, so that old consent does not carry over to a new set of
  // rigs.
  h.workspace.pending_turn_on = PendingTurnOn{};
  h.model.preparation().set_show_rig_choices(true);
  h.model.preparation().set_rig_consent_confirmed(true);
  h.act("start-all");
  EXPECT_EQ(h.state(), QStringLiteral("preparing"));
  EXPECT_FALSE(h.workspace.pending_turn_on.has_value());
  EXPECT_TRUE(h.model.preparation().rig_choice_active());
  EXPECT_FALSE(h.model.preparation().show_rig_choices());
  EXPECT_FALSE(h.model.preparation().rig_consent_confirmed());
  auto start = h.sent_account<account_command::StartPreparation>();
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(start->rig_ids, (std::vector<std::string>{"7", "9"}));
}

TEST(AutomaticPricingAction, PrepareWithoutAChosenRigBlocks) {
  PricingHarness h;
  // Knowing a rig is not choosing it: the selection is still empty, so there is nothing to
  // prepare.
  h.know_rigs({"7"});
  h.act("prepare");  // "prepare" adds nothing by itself
  EXPECT_EQ(h.state(), QStringLiteral("blocked"));
  EXPECT_EQ(h.model.shell().status_text(), QString::fromUtf8(kNoRigForPreparationText));
  EXPECT_FALSE(h.sent().has_value());
}

TEST(AutomaticPricingAction, CancelSendsThePreparationNumber) {
  PricingHarness h;
  h.share([](SharedStatus& s) { s.preparation.number = 5; s.preparation.state = 3; });
  h.act("cancel");
  EXPECT_EQ(h.state(), QStringLiteral("cancelled"));
  auto cancel = h.sent_account<account_command::CancelPreparation>();
  ASSERT_TRUE(cancel.has_value());
  // The number comes from the shared status, so the cancel is tied to the preparation the window
  // was showing.
  EXPECT_EQ(cancel->preparation_sequence, 5u);
}

TEST(AutomaticPricingAction, ConsentConfirmsTheAwaitedScopeOrCancelsAPreparationOfOtherRigs) {
  // Confirms sends the signed names' digest, Cancels stops the running preparation, and Refuses
  // sends nothing and leaves the flow state alone.
  enum Outcome { Confirms, Cancels, Refuses };
  struct Case {
    const char* name;
    std::vector<std::string> chosen;
    bool switch_on;
    const char* state;
    std::uint8_t preparation_state;
    bool automation_on;
    Outcome outcome;
    const char* confirmation_text = "digest";
  };
  // The preparation scope is rigs 9 and 12, awaiting the owner's names.
  const std::vector<std::string> same = {"12", "9"};  // the selection's own byte order
  // With the same rigs, each condition is broken once and each break refuses. With other rigs the
  // preparation is cancelled whatever the switch or flow state says: {9, 12, 13} with the switch
  // off in "scope" still cancels. Pricing already on, or a preparation that reached 8, refuses
  // even then.
  for (const Case& c : {Case{"confirmable", same, true, "preparing", 1, false, Confirms},
                        Case{"switch off", same, false, "preparing", 1, false, Refuses},
                        Case{"flow not preparing", same, true, "scope", 1, false, Refuses},
                        Case{"preparation moved on", same, true, "preparing", 2, false, Refuses},
                        Case{"pricing already on", same, true, "preparing", 1, true, Refuses},
                        Case{"names still being checked", same, true, "preparing", 1, false, Refuses, ""},
                        Case{"other rigs while it runs", {"9"}, true, "preparing", 1, false, Cancels},
                        Case{"other rigs, switch off", {"9", "12", "13"}, false, "scope", 4, false, Cancels},
                        Case{"no rig chosen", {}, true, "preparing", 1, false, Cancels},
                        Case{"other rigs, pricing on", {"9"}, true, "preparing", 1, true, Refuses},
                        Case{"other rigs, preparation ready", {"9"}, true, "preparing", 8, false, Refuses}}) {
    SCOPED_TRACE(c.name);
    PricingHarness h;
    h.share([&](SharedStatus& s) {
      s.preparation.number = 5;
      s.preparation.state = c.preparation_state;
      s.preparation.confirmation_text = c.confirmation_text;
      // Held as 9, 12 while the selection set yields "12", "9", so the two must be compared as
      // sets of rigs, not position by position.
      s.preparation.rig_ids = {"9", "12"};
      s.awaiting_confirmation = true;
    });
    h.workspace.rig_selection.rig_ids = std::set<std::string>(c.chosen.begin(), c.chosen.end());
    h.handle().held_snapshot().pricing_controls.automation_on = c.automation_on;
    h.model.preparation().set_pricing_flow_state(QString::fromUtf8(c.state));
    h.model.preparation().set_rig_consent_confirmed(c.switch_on);
    h.model.preparation().set_guided_evidence_shown(true);
    h.act("confirm-rig-consent");
    // The switch is cleared on every outcome, refusals included, so each further confirmation
    // needs a new act of the owner.
    EXPECT_FALSE(h.model.preparation().rig_consent_confirmed());
    auto command = h.sent();
    ASSERT_EQ(command.has_value(), c.outcome != Refuses);
    if (c.outcome == Refuses) {
      EXPECT_EQ(h.model.shell().status_text(), QString::fromUtf8(kConsentScopeChangedText));
      EXPECT_EQ(h.state(), QString::fromUtf8(c.state));
      // There is no command to look into after a refusal; the lines below dereference it.
      continue;
    }
    const auto& account = std::get<Account>(*command).command;
    if (c.outcome == Confirms) {
      // The digest is the preparation's confirmation text as shared by the worker, which ties the
      // consent to those names and to preparation 5. The flow stays at "preparing", since the
      // worker has yet to act on it.
      const auto& confirm = std::get<account_command::ConfirmRigNames>(account);
      EXPECT_EQ(confirm.scope_digest, "digest");
      EXPECT_EQ(confirm.preparation_sequence, 5u);
      EXPECT_TRUE(confirm.confirmed);
      EXPECT_EQ(h.state(), QString::fromUtf8(c.state));
    } else {
      EXPECT_EQ(std::get<account_command::CancelPreparation>(account).preparation_sequence, 5u);
      EXPECT_EQ(h.state(), QStringLiteral("scope"));
      EXPECT_FALSE(h.model.preparation().guided_evidence_shown()) << "the old scope's confirmation is gone";
    }
  }
}

TEST(RigConfirmationWords, ConfirmCarriesTheSwitchAndBothWordsClearIt) {
  // The word is sent with the switch off too, carrying `confirmed` false; the handler does not
  // hold it back.
  for (const bool on : {true, false}) {
    PricingHarness h;
    h.handle().held_snapshot().profile_generation = 10;
    h.model.preparation().set_rig_consent_confirmed(on);
    h.share([](SharedStatus& s) { s.rig_evidence = {{"101", "Rig 101", "sha256"}}; });
    handle_observation_action(h.window(), h.workspace, QStringLiteral("confirm-rigs"));
    EXPECT_FALSE(h.model.preparation().rig_consent_confirmed());
    auto confirm = h.sent_account<account_command::ConfirmRigVerification>();
    ASSERT_TRUE(confirm.has_value());
    EXPECT_EQ(confirm->confirmed, on);
    // It names the verification on screen, so the worker can tell a newer one.
    EXPECT_EQ(confirm->shown_verification, shown_verification_key(*h.handle().shared_status()));
  }
  PricingHarness h;
  h.handle().held_snapshot().profile_generation = 10;
  h.model.preparation().set_rig_consent_confirmed(true);
  handle_observation_action(h.window(), h.workspace, QStringLiteral("cancel-rigs"));
  EXPECT_FALSE(h.model.preparation().rig_consent_confirmed());
  EXPECT_TRUE(h.sent_account<account_command::CancelRigVerification>().has_value());
  // Without an open profile neither word sends anything.
  PricingHarness closed;
  handle_observation_action(closed.window(), closed.workspace, QStringLiteral("confirm-rigs"));
  EXPECT_FALSE(closed.sent().has_value());
}

}  // namespace
}  // namespace bw
