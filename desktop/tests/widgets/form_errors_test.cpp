// The owner meets a refused form in the real window, typing and clicking
// only: the credential form keeps the field that was right and names the
// wrong one and why; the policy form marks the field that breaks its rule
// and says the rule beside it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/startup/window_loader.h"
#include "desktop/window_model.h"
#include "desktop/workspace/account_handlers.h"
#include "desktop/workspace/window_handlers.h"
#include "desktop/workspace/workspace_cells.h"
#include "testing/worker_driver/detached_worker.h"
#include "testing/fake_clock.h"
#include "../item_clicks.h"
#include "../item_lookup.h"

namespace bw {
namespace {

using bw::testing::find_item;

// Drives the main window with simulated clicks and key presses, then checks both what the window
// shows and what reached the worker. The fixture places a detached worker in the workspace,
// installs the handlers and shows the window, in that order; sent() takes commands from that
// worker's queue. A refused form must leave the queue empty, explain itself in the status text and
// treat its fields as the test expects. Items are found by object name, first the outer field and
// then the parts inside it.
constexpr std::string_view kGoodKey = "k3yK3yk3yK3yk3yK3y";            // 18 printable characters
constexpr std::string_view kGoodSecret = "s3tl6sU5GG0Rh4nb7kN0ZE7D";   // 24

class FormErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the handle moves into the workspace; detached_ keeps the command queue that sent()
    // reads. From here on the worker has to be reached through workspace_.
    workspace_.worker.put(std::move(detached_.handle));
    // The cast holds only because the handle came from make_detached_handle.
    auto* worker = static_cast<DetachedWorker*>(workspace_.worker.borrow().worker());
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the worker
    // and the window without checking them again.
    ASSERT_NE(worker, nullptr);
    worker->held_snapshot().profile_generation = 7;
    install_window_handlers(model_, workspace_, WindowHandlerSettings{});
    // What the worker reports of an open profile.
    model_.shell().set_profile_open(true);
    // No worker events arrive here, so the flag is set by hand. The economics form has a flag of
    // its own, which its test sets.
    model_.policy().set_can_save_policy(true);
    loaded_ = load_main_window(model_);
    ASSERT_NE(loaded_.window, nullptr);
    // Tall enough that every control of a page is on screen to click.
    loaded_.window->resize(1100, 5000);
    loaded_.window->show();
    // Clicks and keys sent before the window is exposed could be lost.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded_.window));
  }

  // Searches below the given item, or the whole window when there is none. Parts such as "input",
  // "field" and "problem" carry the same name in every field, so they must be looked up inside
  // their own field.
  QQuickItem* item(const char* name, QQuickItem* under = nullptr) {
    return find_item(under != nullptr ? under : loaded_.window->contentItem(), QString::fromLatin1(name));
  }
  QQuickItem* input_of(const char* field) {
    QQuickItem* outer = item(field);
    return outer == nullptr ? nullptr : find_item(outer, QStringLiteral("input"));
  }
  void click(QQuickItem* target) { bw::testing::click_item(loaded_.window, target); }
  void click(const char* name) { click(item(name)); }
  // Clicks into the field, selects what it holds and types over it.
  void type_into(const char* field, std::string_view text) {
    QQuickItem* input = input_of(field);
    ASSERT_NE(input, nullptr) << field;
    click(input);
    // Selecting everything lets the first typed character replace the old text.
    QTest::keyClick(loaded_.window, Qt::Key_A, Qt::ControlModifier);
    // With no character to type, nothing would replace the selection, so an empty text needs this
    // key to clear the field.
    if (text.empty()) QTest::keyClick(loaded_.window, Qt::Key_Backspace);
    for (const char c : text) QTest::keyClick(loaded_.window, c);
    // Lets pending events run before the caller reads the model or the items.
    QCoreApplication::processEvents();
  }
  // The field must exist, as a missing one is not checked for here. The length is enough to tell a
  // kept field from an emptied one.
  int length_of(const char* field) { return input_of(field)->property("length").toInt(); }
  // Does not wait, and takes the command off the queue: a second call does not return the same
  // one. An empty result means that nothing was sent.
  std::optional<WorkerCommand> sent() {
    auto received = detached_.commands.try_receive();
    if (!received.value) return std::nullopt;
    return std::move(received.value->command);
  }
  std::string status() { return model_.shell().status_text().toStdString(); }

  void show(const char* tab) {
    // Switches the page through the model instead of clicking its tab; the events are then
    // processed so that the page is in place before its items are looked up.
    model_.shell().set_selected_tab(QString::fromLatin1(tab));
    QCoreApplication::processEvents();
  }

  testing::FakeClock clock_;
  DetachedHandle detached_ = make_detached_handle("/data/brackenway/profile", clock_);
  Workspace workspace_;
  WindowModel model_;
  LoadedWindow loaded_;
};

TEST_F(FormErrors, ARefusedCredentialFieldIsNamedAndTheRightOneIsKept) {
  struct Case {
    const char* name;
    std::string key;
    std::string secret;
    const char* says;       // what the status adds to the rule
    int key_left, secret_left;  // the lengths left in the fields
  };
  // The first key has 26 characters, within the limits of 16 and 256, so the space alone is at
  // fault; the exclamation mark is allowed. The secrets of 6 and 1 characters also check the
  // plural and the singular wording. When both fields are wrong, both reasons are given and both
  // fields end up empty.
  const Case cases[] = {
      {"a space and an exclamation mark in the key", "abcdefghijkl mnop!qrstuvwx", std::string(kGoodSecret),
       "The API key holds a space; only the characters from ! to ~ are allowed, without spaces. The API secret "
       "was kept; type the API key again.",
       0, static_cast<int>(kGoodSecret.size())},
      {"a short secret", std::string(kGoodKey), "abc123",
       "The API secret has 6 characters; it needs at least 16. The API key was kept; type the API secret again.",
       static_cast<int>(kGoodKey.size()), 0},
      {"a secret of one character", std::string(kGoodKey), "x",
       "The API secret has 1 character; it needs at least 16. The API key was kept; type the API secret again.",
       static_cast<int>(kGoodKey.size()), 0},
      {"both wrong", "short", std::string(300, 'x'),
       "The API key has 5 characters; it needs at least 16. The API secret has 300 characters; it can have at most "
       "256. Type both again.",
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show("Settings");
    type_into("api key", c.key);
    type_into("api secret", c.secret);
    click("save credentials");
    EXPECT_FALSE(sent().has_value());
    EXPECT_EQ(status(), std::string(kApiFieldsRefusedText) + " " + c.says);
    // A refused field is emptied and a valid one keeps its full length, matching what the status
    // says was kept.
    EXPECT_EQ(length_of("api key"), c.key_left);
    EXPECT_EQ(length_of("api secret"), c.secret_left);
    // Emptied for the next case.
    type_into("api key", "");
    type_into("api secret", "");
  }
}

TEST_F(FormErrors, AfterARefusedKeyOnlyTheKeyIsTypedAgain) {
  show("Settings");
  type_into("api key", "abcdefghijkl mnop!qrstuvwx");
  type_into("api secret", kGoodSecret);
  click("save credentials");
  ASSERT_FALSE(sent().has_value());
  // The secret is not typed again: the save below can succeed only if the field still holds it
  // from the refused attempt.
  type_into("api key", kGoodKey);
  click("save credentials");
  auto command = sent();
  ASSERT_TRUE(command.has_value()) << status();
  auto* save = std::get_if<SaveCredentials>(&*command);
  ASSERT_NE(save, nullptr);
  // Comparing inside EXPECT_TRUE keeps the key and the secret themselves out of a failure message,
  // where EXPECT_EQ would print them.
  EXPECT_TRUE(save->api_key.view() == kGoodKey);
  EXPECT_TRUE(save->api_secret.view() == kGoodSecret);
  // An accepted save empties both fields, the valid ones included.
  EXPECT_EQ(length_of("api key"), 0);
  EXPECT_EQ(length_of("api secret"), 0);
}

TEST_F(FormErrors, ThePolicyFormMarksTheFieldThatBreaksItsRule) {
  struct Case {
    const char* name;
    const char* field;  // typed into, with `text`
    const char* text;
    const char* marked;
    const char* reason;
  };
  // Several values cross a bound the form already holds, as the reasons show: 60 is above the
  // maximum of 2, 0.0000001 is below the minimum of 0.5, and 2 hours is below the minimum rental
  // of 3. The size cases sit just past their limits: 4294967296 is one more than 32 bits can hold,
  // and 2.0000000000001 has 13 decimals where 12 are allowed.
  const Case cases[] = {
      {"minimum above maximum", "minimum usd", "60", "minimum usd",
       "Minimum USD/day ($60) is above Maximum USD/day ($2): the minimum must not be above the maximum."},
      {"a zero maximum", "maximum usd", "0", "maximum usd",
       "Maximum USD/day must be an amount above 0, such as 50 or 49.99."},
      {"a change above 100%", "maximum change", "150", "maximum change",
       "Maximum change per Apply (%) must be a percentage from 0 to 100, such as 2 or 2.5."},
      {"a zero cadence", "cadence", "0", "cadence",
       "Auto cadence seconds must be a whole number of seconds above 0, such as 300."},
      {"two rental hours", "minimum rental", "2", "minimum rental",
       "Minimum rental hours must be a whole number of hours, at least 3."},
      {"a maximum below the minimum rental", "maximum rental", "2", "maximum rental",
       "Maximum rental hours (2) is below Minimum rental hours (3): the maximum must not be below the minimum."},
      // A number too long to store is named in its own field, not taken for a wrong rig ID.
      {"a maximum of twenty digits", "maximum usd", "99999999999999999999", "maximum usd",
       "Maximum USD/day has too many digits before the point: at most 18."},
      {"a minimum of twenty digits", "minimum usd", "99999999999999999999", "minimum usd",
       "Minimum USD/day has too many digits before the point: at most 18."},
      // A value too precise or too large for its field is refused for that,
      // never for a rule it meets.
      {"a minimum of thirteen decimals", "minimum usd", "1.1234567890123", "minimum usd",
       "Minimum USD/day has too many digits after the point: at most 12."},
      {"a change of thirteen decimals", "maximum change", "2.0000000000001", "maximum change",
       "Maximum change per Apply (%) has too many digits after the point: at most 12."},
      {"a cadence beyond 32 bits", "cadence", "4294967296", "cadence",
       "Auto cadence seconds must be at most 4294967295 seconds."},
      {"a cadence beyond 64 bits", "cadence", "+100000000000000000000", "cadence",
       "Auto cadence seconds must be at most 4294967295 seconds."},
      {"rental hours beyond 32 bits", "minimum rental", "4294967296", "minimum rental",
       "Minimum rental hours must be at most 4294967295 hours."},
      // The bound typed last is the one that crossed the other.
      {"a maximum typed below the minimum", "maximum usd", "0.0000001", "maximum usd",
       "Maximum USD/day ($0.0000001) is below Minimum USD/day ($0.5): the maximum must not be below the minimum."},
  };
  show("Pricing");
  click("advanced toggle");
  click("numeric rig ids toggle");
  QQuickItem* rig_ids = item("numeric rig ids");
  ASSERT_NE(rig_ids, nullptr);
  QQuickItem* rig_input = find_item(rig_ids, QStringLiteral("input"));
  ASSERT_NE(rig_input, nullptr);
  click(rig_input);
  // The rig ID is typed once and stays in place for all the cases and for the accepted save at the
  // end.
  for (const char c : std::string_view("101")) QTest::keyClick(loaded_.window, c);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The valid text is kept so that it can be typed back; otherwise the next case would meet two
    // wrong fields at once.
    const std::string before = input_of(c.field)->property("text").toString().toStdString();
    type_into(c.field, c.text);
    click("save policy");
    EXPECT_FALSE(sent().has_value());
    // The field's own sentence comes first, the form's general rule after it.
    EXPECT_EQ(status().rfind(std::string("Pricing policy was not saved: ") + c.reason, 0), 0u) << status();
    QQuickItem* marked = item(c.marked);
    ASSERT_NE(marked, nullptr);
    // The mark is a property of the inner "field" item, while the sentence beside it belongs to a
    // separate "problem" item.
    EXPECT_TRUE(find_item(marked, QStringLiteral("field"))->property("marked").toBool());
    QQuickItem* problem = find_item(marked, QStringLiteral("problem"));
    ASSERT_NE(problem, nullptr);
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->property("text").toString().toStdString(), c.reason);
    // Only that field is marked.
    for (const char* other : {"minimum usd", "maximum usd", "maximum change", "cooldown", "cadence",
                              "minimum rental", "maximum rental"}) {
      // The list also holds the cooldown, which no case makes wrong, so it must stay unmarked
      // throughout.
      if (std::string_view(other) == c.marked) continue;
      EXPECT_FALSE(find_item(item(other), QStringLiteral("field"))->property("marked").toBool()) << other;
    }
    // Mending the field takes the mark away.
    type_into(c.field, before);
    // Save is not clicked again before this check: typing a valid value is enough to clear the
    // mark and hide the sentence.
    EXPECT_FALSE(find_item(marked, QStringLiteral("field"))->property("marked").toBool());
    EXPECT_FALSE(problem->isVisible());
  }
  // The mended form saves.
  click("save policy");
  // Every field has its first value back, so an accepted save also shows that the refusals left
  // nothing behind that blocks the form.
  auto command = sent();
  ASSERT_TRUE(command.has_value()) << status();
  EXPECT_TRUE(std::holds_alternative<PricingControl>(*command));
}

// Each economics field refuses its own wrong values by name, with the
// rule beside it, also a number too long to be stored.
TEST_F(FormErrors, TheEconomicsFormMarksEachWrongValueInItsOwnField) {
  struct Case {
    const char* field;
    const char* text;
    const char* reason;
  };
  // The fee may be 0 but not 1. Digits are counted as written: 0.0300000000000 equals 0.03 and is
  // still refused for its trailing zeros. The dollar sign is no fault in itself, since that amount
  // is refused only for its number of digits, while a unit as in "12 W" makes the value invalid.
  const Case cases[] = {
      {"economics_electricity_usd_kwh", "99999999999999999999999",
       "Electricity USD/kWh has too many digits before the point: at most 18."},
      {"economics_power_watts", "0", "Power watts must be an amount above 0, such as 140."},
      {"economics_power_watts", "12 W", "Power watts must be an amount above 0, such as 140."},
      {"economics_fee_fraction", "1", "Fee fraction must be a fraction of 0 or more and below 1, such as 0.03."},
      {"economics_fixed_usd_day", "-1", "Fixed USD/day must be an amount of 0 or more, such as 0."},
      {"economics_min_rental_usd", "$1000000000000000000", "Minimum rental USD has too many digits before the point: at most 18."},
      {"economics_fee_fraction", "0.0300000000000", "Fee fraction has too many digits after the point: at most 12."},
  };
  // Separate from the policy flag that the fixture sets, and needed for the economics save.
  model_.policy().set_can_save_economics(true);
  show("Pricing");
  click("advanced toggle");
  click("numeric rig ids toggle");
  QQuickItem* rig_input = find_item(item("numeric rig ids"), QStringLiteral("input"));
  ASSERT_NE(rig_input, nullptr);
  click(rig_input);
  for (const char c : std::string_view("101")) QTest::keyClick(loaded_.window, c);
  QCoreApplication::processEvents();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.text);
    const std::string before = input_of(c.field)->property("text").toString().toStdString();
    type_into(c.field, c.text);
    click("save economics");
    EXPECT_FALSE(sent().has_value());
    // The whole status must match here, whereas the policy test compares only its beginning
    // because a general rule follows there.
    EXPECT_EQ(status(), std::string("Owner economics were not saved: ") + c.reason);
    QQuickItem* marked = item(c.field);
    ASSERT_NE(marked, nullptr);
    EXPECT_TRUE(find_item(marked, QStringLiteral("field"))->property("marked").toBool());
    EXPECT_EQ(find_item(marked, QStringLiteral("problem"))->property("text").toString().toStdString(), c.reason);
    // Restores the valid text so that the next case has a single wrong value, also when it uses
    // the same field again, as the two power cases do.
    type_into(c.field, before);
  }
}

}  // namespace
}  // namespace bw
