// The owner's rigs in the real window right after a verified sign-in, the
// way the worker publishes them and the pump builds them, reached by
// clicking only: the Pricing rig chooser lists them, owner economics are
// saved for the rig chosen for them and show that rig's own saved values,
// and Overview's "Your rigs" says what the sign-in verified and offers the
// preparation still needed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/interfaces/profile_status.h"
#include "desktop/startup/window_loader.h"
#include "desktop/window_model.h"
#include "desktop/workspace/event_pump.h"
#include "desktop/workspace/window_handlers.h"
#include "desktop/workspace/workspace_cells.h"
#include "testing/worker_driver/detached_worker.h"
#include "testing/fake_clock.h"
#include "detached_window.h"
#include "owned_rig.h"
#include "../item_clicks.h"
#include "../item_lookup.h"

namespace bw {
namespace {

using bw::testing::find_item;

// Drives the loaded main window with clicks and keys, then checks both what it shows and what it
// sends. signed_in() queues a worker event and tick() pumps it into the model; the tests then
// click items found by name. A click that sends something leaves a command in the detached
// worker's queue, where sent() takes it out. complete() and complete_save() play the worker's
// answer, built on the worker's current snapshot so that the rest of the state stays. Model,
// window, queues and workspace last for a whole test, so each step starts from what the one before
// left.
RigControlReadiness ready(std::string rig_id) {
  RigControlReadiness r;
  r.rig_id = std::move(rig_id);
  r.scope_ready = true;
  r.scope_ready_until = ~std::uint64_t{0};  // never runs out here
  return r;
}

// Fixture that plays the worker's side of the window. Call signed_in() first: it supplies the rigs
// and the open profile that the rest works on. The typing helpers and shown_economics() share one
// fixed order of the seven economics values.
class RigsAndEconomics : public bw::testing::DetachedWindowTest {
 protected:
  // What the worker publishes after a verified sign-in: the open profile
  // with saved credentials and the account read's two rigs, none prepared.
  void signed_in(bool verified = true, std::vector<RigControlReadiness> readiness = {},
                 std::optional<SavedPolicyState> policy = std::nullopt) {
    // The verified flag and the readiness travel beside the event, in the shared status. They are
    // set before tick() pumps, so a single pass can meet the whole new state.
    worker().held_shared_status().update([&](SharedStatus& s) {
      s.account_verified = verified;
      s.rig_control_readiness = readiness;
    });
    // Starts from the empty snapshot, so whatever is not set below is empty again even when a test
    // signs in more than once.
    WorkerEvent event{empty_worker_snapshot(), 0};
    event.snapshot.profile_status = status_byte(WorkerProfileStatus::Open);
    // The number only has to be recognisable: a save sent later must carry the same 7 back as its
    // profile_generation.
    event.snapshot.profile_generation = 7;
    event.snapshot.credentials_configured = true;
    event.snapshot.known_rigs.account = "owner-77";
    // Rig 102 is listed before 101 on purpose of order checks: the preparation command is expected
    // to name 101 first, so it cannot simply repeat the order of arrival.
    event.snapshot.known_rigs.rigs = {bw::testing::owned_rig("102", "Demo rig two"), bw::testing::owned_rig("101", "Demo rig one")};
    event.snapshot.pricing_controls.readiness_flag_2 = true;  // economics may be saved
    // An optional that holds an empty list means the read worked and found nothing. One that holds
    // no list at all makes the form say that the economics could not be read.
    event.snapshot.pricing_controls.rig_economics.emplace();   // read, none saved yet
    event.snapshot.pricing_controls.policy = std::move(policy);
    // A failed ASSERT leaves only this helper, not the test that called it; the pump pass below is
    // then skipped and the test's own checks run on.
    ASSERT_EQ(detached_.events.try_send(event), SendOutcome::Accepted);
    tick();
  }
  // Runs one pump pass by hand, then lets Qt deliver the events it has queued, so that a check
  // right after it sees the settled window. The time text is the same for every instant, which
  // keeps the results independent of the machine's clock and time zone.
  void tick() {
    PumpInputs inputs{{1100, 1}, {}, [](std::uint64_t) { return std::string("2026-12-29 03:00"); }};
    pump_worker_events(QPointer<WindowModel>(&model_), inputs, workspace_);
    QCoreApplication::processEvents();
  }

  // Searches the whole window from its content item. The result is null when no item has the name,
  // so a test that reads properties from it should check it first, as text_of() does.
  QQuickItem* item(const QString& name) { return find_item(loaded_.window->contentItem(), name); }
  QQuickItem* item(const char* name) { return item(QString::fromLatin1(name)); }
  void click(QQuickItem* target) { bw::testing::click_item(loaded_.window, target); }
  void click(const char* name) { click(item(name)); }
  // A missing item gives a text that no expected sentence matches, so the comparison fails with a
  // readable value instead of reading through a null pointer.
  QString text_of(const char* name) {
    QQuickItem* found = item(name);
    return found == nullptr ? QStringLiteral("<missing>") : found->property("text").toString();
  }
  // The tab is clicked before the toggle, so that the toggle belongs to the page on show. The
  // pricing tests call this after signed_in() and before they touch the policy form or the
  // economics chooser.
  void open_advanced_pricing() {
    click("tab Pricing");
    click("advanced toggle");
  }
  // The command the worker would have received, if the window sent one.
  std::optional<WorkerCommand> sent() {
    // Takes at most one command off the queue and does not wait. Reading is therefore consuming:
    // once a save has been read, an empty result shows that the later clicks sent nothing.
    auto received = detached_.commands.try_receive();
    if (!received.value) return std::nullopt;
    return std::move(received.value->command);
  }
  // Unwraps two variants, first the worker command and then the pricing command inside it. A
  // command of another kind gives an empty result too, and it has left the queue by then.
  std::optional<SaveEconomics> sent_economics() {
    auto command = sent();
    if (!command || !std::holds_alternative<PricingControl>(*command)) return std::nullopt;
    const auto& pricing = std::get<PricingControl>(*command).command;
    if (!std::holds_alternative<SaveEconomics>(pricing)) return std::nullopt;
    return std::get<SaveEconomics>(pricing);
  }
  // The worker finishes the command in flight with this sentence.
  void complete(std::string sentence) {
    // Keeps the current snapshot and sequence and changes only the sentence, so the rigs, the
    // policy and the saved economics stay as they were.
    WorkerEvent done{worker().snapshot(), worker().last_sequence()};
    done.snapshot.status_text = std::move(sentence);
    ASSERT_EQ(detached_.events.try_send(done), SendOutcome::Accepted);
    tick();
  }

  // The worker finishes a save with the economics it now holds per rig.
  void complete_save(std::string sentence, std::vector<RigSavedEconomics> saved) {
    // The list given here replaces the earlier one as a whole, so it must name each rig that has
    // saved values. After 102 is saved, for example, the test passes 101 and 102 together; with
    // 102 alone, rig 101 would count as having none.
    WorkerEvent done{worker().snapshot(), worker().last_sequence()};
    done.snapshot.status_text = std::move(sentence);
    done.snapshot.pricing_controls.rig_economics = std::move(saved);
    ASSERT_EQ(detached_.events.try_send(done), SendOutcome::Accepted);
    tick();
  }
  // Replaces what an owner economics field holds by typing, as an owner does.
  void type_into(const char* name, const std::string& text) {
    QQuickItem* cell = item(name);
    ASSERT_NE(cell, nullptr) << name;
    // The named item is the outer cell; the part that takes the keys lies inside it, under one of
    // two names.
    QQuickItem* input = find_item(cell, QStringLiteral("input"));
    if (input == nullptr) input = find_item(cell, QStringLiteral("field"));
    ASSERT_NE(input, nullptr) << name;
    click(input);
    // Selecting all and deleting comes first, because the fields already hold text: typing 800
    // must give 800, not an addition to the 140 shown before. With an empty text the loop types
    // nothing and the field simply stays cleared, which is how the refused empty fields are made.
    QTest::keyClick(loaded_.window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(loaded_.window, Qt::Key_Backspace);
    for (const char c : text) QTest::keyClick(loaded_.window, c);
    // Tab takes the focus away, which ends the editing before the next step reads the model or
    // clicks a button.
    QTest::keyClick(loaded_.window, Qt::Key_Tab);
    QCoreApplication::processEvents();
  }
  // The order must match the values in type_economics(), since the two lists are paired by index.
  static constexpr const char* kFields[] = {
      "economics_power_watts",    "economics_electricity_usd_kwh", "economics_fixed_usd_day",
      "economics_min_net_usd_day", "economics_fee_fraction",        "economics_min_rental_usd",
      "economics_provider_min_btc"};
  void type_economics(const SavedEconomicsState& e) {
    // Laid out in the order of kFields: index 0 pairs the power watts with their field and index 4
    // the fee fraction. Reordering one list alone would type values into the wrong fields.
    const std::string values[] = {e.power_watts,    e.electricity_usd_kwh, e.fixed_usd_day, e.min_net_usd_day,
                                  e.fee_fraction,   e.min_rental_usd,      e.provider_min_btc};
    for (std::size_t i = 0; i < std::size(kFields); ++i) type_into(kFields[i], values[i]);
  }
  // The form's starting values, which a rig without saved economics shows.
  static SavedEconomicsState starting() { return {"140", "0", "0", "0", "0.03", "0.5", "0.000001"}; }
  // What the seven fields show, in the worker's order.
  SavedEconomicsState shown_economics() {
    // Filled by position, in the order in which starting() lists its values. The values are read
    // from the model and not from the visible items, so after typing they also show that the text
    // has reached the model.
    return {model_.policy().economics_power_watts().toStdString(),
            model_.policy().economics_electricity_usd_kwh().toStdString(),
            model_.policy().economics_fixed_usd_day().toStdString(),
            model_.policy().economics_min_net_usd_day().toStdString(),
            model_.policy().economics_fee_fraction().toStdString(),
            model_.policy().economics_min_rental_usd().toStdString(),
            model_.policy().economics_provider_min_btc().toStdString()};
  }
};

TEST_F(RigsAndEconomics, AfterSignInThePricingRigChooserListsTheOwnersRigs) {
  signed_in();
  open_advanced_pricing();
  QQuickItem* form = item("policy form");
  ASSERT_NE(form, nullptr);
  for (const char* rig : {"101", "102"}) {
    SCOPED_TRACE(rig);
    // Searched inside the policy form only, so a choice of the same name elsewhere in the window
    // cannot satisfy the check.
    QQuickItem* choice = find_item(form, QStringLiteral("rig choice ") + QString::fromLatin1(rig));
    ASSERT_NE(choice, nullptr);
    EXPECT_TRUE(choice->isVisible());
    EXPECT_FALSE(choice->property("checked").toBool());
  }
  // Choosing a rig there, prepared or not, makes it the policy's rig.
  click(find_item(form, QStringLiteral("rig choice 102")));
  // The choice is looked up again after the click, so the check does not depend on an item found
  // before the form changed.
  EXPECT_TRUE(find_item(form, QStringLiteral("rig choice 102"))->property("checked").toBool());
  EXPECT_EQ(model_.policy().policy_rig_ids(), QStringLiteral("102"));
  EXPECT_FALSE(sent().has_value()) << "choosing sends nothing";
}

TEST_F(RigsAndEconomics, EconomicsAreSavedForTheRigChosenForThem) {
  signed_in();
  open_advanced_pricing();
  // Checked before the loop, while neither the economics chooser nor a policy names a rig: a save
  // would have no rig to go to, so the button says so and is disabled.
  EXPECT_EQ(text_of("save economics"), QStringLiteral("Save owner economics (choose a rig first)"));
  EXPECT_FALSE(item("save economics")->isEnabled());

  struct Case {
    const char* rig;
    const char* sentence;  // what the worker answers
  };
  // 102 comes first and 101 second, so the second pass has to move the choice. The check after the
  // loop relies on that order when it expects 102 to be no longer selected.
  const Case cases[] = {
      {"102", "Owner economics were saved locally. Saved for rig 102."},
      {"101", "Owner economics were saved locally. Saved for rig 101."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rig);
    const QString rig = QString::fromLatin1(c.rig);
    click(item(QStringLiteral("economics rig ") + rig));
    EXPECT_TRUE(item(QStringLiteral("economics rig ") + rig)->property("selected").toBool());
    EXPECT_EQ(text_of("save economics"), QStringLiteral("Save owner economics for rig ") + rig);
    // A rig with none saved shows empty fields: the owner types its own.
    type_economics({"140", "0", "0", "0", "0.03", "0.5", "0.000001"});
    click("save economics");
    const auto saved = sent_economics();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->rig_id, c.rig);
    EXPECT_EQ(saved->profile_generation, 7u);
    complete(c.sentence);
    EXPECT_EQ(model_.shell().status_text(), QString::fromLatin1(c.sentence));
  }
  EXPECT_FALSE(item("economics rig 102")->property("selected").toBool()) << "one rig chosen at a time";
}

TEST_F(RigsAndEconomics, ChoosingARigShowsItsOwnSavedEconomicsOrEmptyFields) {
  signed_in();
  open_advanced_pricing();
  // The two rigs differ in all seven values, such as 1200 against 800 watts and a fee of 0.03
  // against 0.04, so a single value carried over from the other rig makes a comparison fail.
  const SavedEconomicsState rig_101{"1200", "0.12", "1.5", "2", "0.03", "5", "0.0001"};
  const SavedEconomicsState rig_102{"800", "0.2", "0", "1", "0.04", "3", "0.0002"};

  click("economics rig 101");
  EXPECT_EQ(shown_economics(), starting()) << "no economics are saved yet";
  EXPECT_EQ(text_of("economics saved line"),
            QStringLiteral("No economics are saved for rig 101 yet. The fields show the form's starting values."));
  type_economics(rig_101);
  click("save economics");
  auto saved = sent_economics();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->rig_id, "101");
  EXPECT_EQ(saved->economics.power_watts, "1200");
  // The command has its own name for this value. It is the last of the seven typed, so together
  // with the power watts it checks both ends of the list.
  EXPECT_EQ(saved->economics.provider_minimum_btc, "0.0001");
  complete_save("Owner economics were saved locally. Saved for rig 101.", {{"101", rig_101}});
  // The line follows the save: what the fields show is what is saved now.
  EXPECT_EQ(shown_economics(), rig_101);
  EXPECT_EQ(text_of("economics saved line"), QStringLiteral("Showing the economics saved for rig 101."));

  // Rig 102 has none of its own: 101's typed values do not follow it.
  click("economics rig 102");
  EXPECT_EQ(shown_economics(), starting());
  EXPECT_EQ(text_of("economics saved line"),
            QStringLiteral("No economics are saved for rig 102 yet. The fields show the form's starting values."));
  type_economics(rig_102);
  click("save economics");
  saved = sent_economics();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->rig_id, "102");
  EXPECT_EQ(saved->economics.power_watts, "800");
  EXPECT_EQ(saved->economics.fee_fraction, "0.04");
  complete_save("Owner economics were saved locally. Saved for rig 102.", {{"101", rig_101}, {"102", rig_102}});
  EXPECT_EQ(text_of("economics saved line"), QStringLiteral("Showing the economics saved for rig 102."));

  struct Case {
    const char* rig;
    SavedEconomicsState shown;
  };
  // Rig 102 is still chosen here, so the first step already changes rigs. Going back to 101 at the
  // end shows that the visit to 102 left 101's values as they were.
  for (const Case& c : {Case{"101", rig_101}, Case{"102", rig_102}, Case{"101", rig_101}}) {
    SCOPED_TRACE(c.rig);
    const QString rig = QString::fromLatin1(c.rig);
    click(item(QStringLiteral("economics rig ") + rig));
    EXPECT_EQ(shown_economics(), c.shown);
    EXPECT_EQ(text_of("economics saved line"), QStringLiteral("Showing the economics saved for rig %1.").arg(rig));
    EXPECT_EQ(text_of("save economics"), QStringLiteral("Save owner economics for rig ") + rig);
  }
  // Both saves were taken from the queue above, so a command found here could only come from the
  // choices made in the loop.
  EXPECT_FALSE(sent().has_value()) << "choosing sends nothing";
}

// A field the save refuses is marked with its rule, in the economics form's
// own words; typing into it takes the mark away. Nothing is sent.
TEST_F(RigsAndEconomics, AFieldTheSaveRefusesIsMarkedWithItsRule) {
  signed_in();
  open_advanced_pricing();
  // A rig is chosen first because the save button is disabled without one, and the clicks below
  // would then never reach the rules.
  click("economics rig 102");
  struct Case {
    const char* field;
    const char* typed;
    const char* rule;
  };
  // The cases sit at the edges of the rules: 0 is refused for power but allowed for the other
  // amounts, and a fee of exactly 1 is already too much. The last case is above 0 and fails on its
  // length alone.
  const Case cases[] = {
      {"economics_power_watts", "", "Power watts must be an amount above 0, such as 140."},
      {"economics_power_watts", "0", "Power watts must be an amount above 0, such as 140."},
      {"economics_electricity_usd_kwh", "", "Electricity USD/kWh must be an amount of 0 or more, such as 0.12."},
      {"economics_fixed_usd_day", "-1", "Fixed USD/day must be an amount of 0 or more, such as 0."},
      {"economics_min_net_usd_day", "two", "Minimum net USD/day must be an amount of 0 or more, such as 0.5."},
      {"economics_fee_fraction", "1", "Fee fraction must be a fraction of 0 or more and below 1, such as 0.03."},
      {"economics_min_rental_usd", "", "Minimum rental USD must be an amount of 0 or more, such as 0.5."},
      {"economics_provider_min_btc", "-0.000001",
       "Provider minimum BTC must be an amount of 0 or more, such as 0.000001."},
      {"economics_provider_min_btc", "0.0000000000001",
       "Provider minimum BTC has too many digits after the point: at most 12."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = '" + c.typed + "'");
    // Sets all seven fields back before each case, so exactly one of them is wrong and the text
    // left by the case before cannot cause the refusal.
    type_economics(starting());
    type_into(c.field, c.typed);
    click("save economics");
    EXPECT_FALSE(sent().has_value()) << "a refused form sends nothing";
    // The status line is a fixed opening followed by the same rule that stands at the field, so
    // one string in the table checks both places.
    EXPECT_EQ(model_.shell().status_text(), QStringLiteral("Owner economics were not saved: ") + QString::fromUtf8(c.rule));
    QQuickItem* problem = find_item(item(c.field), QStringLiteral("problem"));
    ASSERT_NE(problem, nullptr);
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->property("text").toString(), QString::fromUtf8(c.rule));
    // The other six fields hold accepted values, so a mark on one of them would mean that the
    // refusal was put in the wrong place.
    for (const char* other : kFields) {
      if (std::string(other) == c.field) continue;
      EXPECT_FALSE(find_item(item(other), QStringLiteral("problem"))->isVisible()) << other << " is not marked";
    }
    // Mending the field takes the mark away.
    type_into(c.field, "1");
    // It is the typing that clears the mark, not a good value: in the fee fraction case the 1
    // typed here is the very text that was refused, and the mark still goes until the next save.
    EXPECT_FALSE(problem->isVisible());
  }
  // The last case left 1 in its field, so the whole form is typed again. The save that follows
  // shows that the earlier refusals do not hold back a good form.
  type_economics(starting());
  click("save economics");
  const auto saved = sent_economics();
  ASSERT_TRUE(saved.has_value()) << "the mended form is sent";
  EXPECT_EQ(saved->rig_id, "102");
}

// Rig 101's fields start the same whichever way the owner comes to them:
// the rig named in the saved policy after a restart, the rig IDs typed, or
// the rig chosen in the economics chooser.
enum class EconomicsRoad { SavedPolicy, TypedRigIds, ChosenRig };

// Adds only the parameter; the signed-in window and the typing helpers come from the base fixture.
class EconomicsRoads : public RigsAndEconomics, public ::testing::WithParamInterface<EconomicsRoad> {};

TEST_P(EconomicsRoads, ARigsFieldsStartTheSameOnEveryRoad) {
  SavedPolicyState policy;
  policy.reference = "policy-1";
  policy.scope_rig_ids = {"101"};
  policy.rig_list = std::vector<std::string>{"101"};
  policy.typed_usd_day = true;
  const EconomicsRoad road = GetParam();
  // The policy is handed over with the sign-in itself, as it would be found after a restart. The
  // other two roads get none, so their rig can come only from the typing or the click below.
  signed_in(true, {}, road == EconomicsRoad::SavedPolicy ? std::optional(policy) : std::nullopt);
  open_advanced_pricing();
  if (road == EconomicsRoad::TypedRigIds) {
    click("numeric rig ids toggle");
    QQuickItem* field = item("numeric rig ids");
    ASSERT_NE(field, nullptr);
    QQuickItem* input = find_item(field, QStringLiteral("input"));
    click(input != nullptr ? input : field);
    for (const char c : std::string("101")) QTest::keyClick(loaded_.window, c);
    QTest::keyClick(loaded_.window, Qt::Key_Tab);
    QCoreApplication::processEvents();
    // No new event is queued for this pass, so the checks below read the form after the pump has
    // run with the typed rig in place.
    tick();
  } else if (road == EconomicsRoad::ChosenRig) {
    click("economics rig 101");
  }
  EXPECT_EQ(text_of("save economics"), QStringLiteral("Save owner economics for rig 101"));
  EXPECT_EQ(shown_economics(), starting());
  EXPECT_EQ(text_of("economics saved line"),
            QStringLiteral("No economics are saved for rig 101 yet. The fields show the form's starting values."));
}

// Each road runs as a test of its own with a new fixture, so none sees what another left behind. A
// new EconomicsRoad value is not run until it is listed here.
INSTANTIATE_TEST_SUITE_P(Roads, EconomicsRoads,
                         ::testing::Values(EconomicsRoad::SavedPolicy, EconomicsRoad::TypedRigIds,
                                           EconomicsRoad::ChosenRig));

TEST_F(RigsAndEconomics, ARigWhoseEconomicsCouldNotBeReadIsSaidSo) {
  signed_in();
  open_advanced_pricing();
  WorkerEvent unread{worker().snapshot(), worker().last_sequence()};
  // Taking the list away altogether is different from an empty list: the form must then show blank
  // fields, not the starting values, which would suggest that nothing had been saved.
  unread.snapshot.pricing_controls.rig_economics.reset();
  ASSERT_EQ(detached_.events.try_send(unread), SendOutcome::Accepted);
  tick();
  click("economics rig 102");
  EXPECT_EQ(shown_economics(), SavedEconomicsState{}) << "no values the owner might take for 102's";
  EXPECT_EQ(text_of("economics saved line"),
            QStringLiteral("The economics saved for rig 102 could not be read. The fields are empty."));
}

TEST_F(RigsAndEconomics, UntilARigIsChosenTheEconomicsGoToThePolicysFirstRig) {
  // As the road does: the numeric rig IDs typed, then the save.
  signed_in();
  open_advanced_pricing();
  click("numeric rig ids toggle");
  QQuickItem* field = item("numeric rig ids");
  ASSERT_NE(field, nullptr);
  QQuickItem* input = find_item(field, QStringLiteral("input"));
  click(input != nullptr ? input : field);
  // The larger ID is typed first, so the label and the command show that the first rig is the
  // first one typed and not the lowest number.
  for (const char c : std::string("102, 101")) QTest::keyClick(loaded_.window, c);
  QTest::keyClick(loaded_.window, Qt::Key_Tab);
  QCoreApplication::processEvents();
  EXPECT_EQ(text_of("save economics"), QStringLiteral("Save owner economics for rig 102"));
  click("save economics");
  const auto saved = sent_economics();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->rig_id, "102");
}

TEST_F(RigsAndEconomics, OverviewSaysWhatTheSignInVerifiedAndOffersThePreparation) {
  signed_in();
  click("tab Overview");
  EXPECT_EQ(text_of("credentials line"),
            QStringLiteral("API credentials available locally; the account is verified. Provider verification of your "
                           "rigs is still required: prepare them for pricing."));
  // Only the opening of the summary is compared, so the words after the two counts may change
  // without touching this test.
  EXPECT_TRUE(text_of("selection summary").startsWith(QStringLiteral("0 selected \u00b7 0 eligible.")));
  EXPECT_EQ(text_of("prepare rigs"), QStringLiteral("Prepare every known rig for pricing"));
  click("prepare rigs");
  // The Pricing page's own preparation of every known rig, shown there.
  const auto command = sent();
  ASSERT_TRUE(command.has_value());
  ASSERT_TRUE(std::holds_alternative<Account>(*command));
  const auto& account = std::get<Account>(*command).command;
  ASSERT_TRUE(std::holds_alternative<account_command::StartPreparation>(account));
  // The IDs are expected in ascending order, although signed_in() published 102 before 101.
  EXPECT_EQ(std::get<account_command::StartPreparation>(account).rig_ids, (std::vector<std::string>{"101", "102"}));
  EXPECT_EQ(model_.shell().selected_tab(), QStringLiteral("Pricing"));
  EXPECT_TRUE(model_.preparation().rig_choice_active());
  ASSERT_NE(item("guided flow"), nullptr);
  EXPECT_TRUE(item("guided flow")->isVisible());
}

TEST_F(RigsAndEconomics, OverviewsVerificationLineFollowsTheVerifiedState) {
  struct Case {
    const char* name;
    bool verified;
    std::vector<RigControlReadiness> readiness;
    const char* line;
    bool offers_preparation;
  };
  // None of these states offers the preparation, not even the one with a single rig of two
  // prepared. The state that does, verified with no rig ready, is checked in the test before this
  // one.
  const Case cases[] = {
      {"sign-in not verified", false, {},
       "API credentials available locally. Provider verification is still required.", false},
      {"one rig prepared", true, {ready("101")},
       "API credentials available locally; the account is verified. Provider verification is current for 1 rig.",
       false},
      {"both prepared", true, {ready("101"), ready("102")},
       "API credentials available locally; the account is verified. Provider verification is current for 2 rigs.",
       false},
  };
  // The page is opened once, before the first sign-in, so each line must change on a page already
  // on show and not merely be right when the page opens.
  click("tab Overview");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    signed_in(c.verified, c.readiness);
    EXPECT_EQ(text_of("credentials line"), QString::fromLatin1(c.line));
    QQuickItem* button = item("prepare rigs");
    // A button that does not exist and one that is hidden both count as no offer.
    EXPECT_EQ(button != nullptr && button->isVisible(), c.offers_preparation);
  }
}

}  // namespace
}  // namespace bw
