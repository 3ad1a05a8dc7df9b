// The real window with the demo's fakes, pressed with the keyboard alone
// and by a screen reader's actions: after a press that greys or hides its
// button the focus goes on to what the window offers next and to no other
// control on the way, the focused control is drawn where the owner sees it
// and with a ring that stands out, and a screen reader hears which choice
// is chosen.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// The profile's headers come before Qt's, whose keywords are macros.
#include "app/worker/command_dispatcher.h"
#include "app/worker/sign_in_command.h"
#include "desktop/view_models/account_session_fields.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "demo_window_fixture.h"
#include "../golden_pixels.h"
#include "../item_lookup.h"
#include "../settled_window.h"

#include <QAccessible>
#include <QImage>
#include <QQuickItem>
#include <QRect>
#include <QString>
#include <QTest>

namespace bw::keyboard_focus_test {
namespace {

class KeyboardFocusWindow : public testing::DemoWindow {
 protected:
  void SetUp() override {
    DemoWindow::SetUp();
    if (HasFatalFailure()) return;
    loaded_.window->resize(1100, 750);
    // An owner of its own: the demo account's API key names one
    // cross-process marketplace mutex in the runtime folder.
    const std::string runtime = installation_.root.path() + "/runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1), 0);
    ASSERT_NO_FATAL_FAILURE(start_demo_worker(installation_.services(), installation_.root.path() + "/keys",
                                              installation_.profile_folder()));
    ASSERT_TRUE(pump_until([&] { return status() == dispatch_texts::kCreated && !model_.shell().worker_busy(); }))
        << status();
  }

  QQuickItem* focused() { return loaded_.window->activeFocusItem(); }
  // Whether the focus is on `name` or inside it.
  bool focus_on(const char* name) {
    QQuickItem* target = item(name);
    for (QQuickItem* up = focused(); up != nullptr && target != nullptr; up = up->parentItem()) {
      if (up == target) return true;
    }
    return false;
  }
  std::string focus_name() {
    std::string out;
    for (QQuickItem* up = focused(); up != nullptr; up = up->parentItem()) {
      if (!up->objectName().isEmpty()) return up->objectName().toStdString();
    }
    return "nothing";
  }
  // Tab until the focus is on `name`, as an owner reaches a control with
  // the keyboard; the presses it took.
  int tab_to(const char* name) {
    for (int press = 1; press <= 300; ++press) {
      QTest::keyClick(loaded_.window, Qt::Key_Tab);
      QCoreApplication::processEvents();
      if (focus_on(name)) return press;
    }
    ADD_FAILURE() << "Tab never reached " << name << "; the focus is on " << focus_name();
    return -1;
  }
  void type(const std::string& text) {
    for (const char c : text) QTest::keyClick(loaded_.window, c);
  }
  void press_space() { QTest::keyClick(loaded_.window, Qt::Key_Space); }

  // Whether the focused control lies where the owner sees it, inside the
  // page that scrolls it.
  bool focus_in_view() {
    QQuickItem* target = focused();
    if (target == nullptr) return false;
    QRectF drawn = target->mapRectToScene(target->boundingRect());
    for (QQuickItem* up = target->parentItem(); up != nullptr; up = up->parentItem()) {
      if (up->clip()) drawn = drawn.intersected(up->mapRectToScene(up->boundingRect()));
    }
    return drawn.height() >= target->height() - 0.5 && drawn.width() > 0;
  }

  // The window's event loop and its pump at the program's own cadence (the
  // pump runs every 100 ms there), until `done` or the product's longest
  // step: the order in which the worker's news and the window's own timers
  // arrive is the owner's.
  bool pump_as_the_program_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (std::chrono::steady_clock::now() < deadline) {
      pump_until([] { return true; });
      if (done()) return true;
      QTest::qWait(100);
    }
    return done();
  }
  // Waits until the focus rests: the same control holds it, drawn at the
  // same place, for an owner's moment (250 ms), as the owner looks for it.
  bool focus_rests() {
    QQuickItem* held = nullptr;
    QRectF where;
    auto since = std::chrono::steady_clock::now();
    return pump_as_the_program_until([&] {
      QQuickItem* now = focused();
      const QRectF at = now == nullptr ? QRectF() : now->mapRectToScene(now->boundingRect());
      const auto moment = std::chrono::steady_clock::now();
      if (now != held || at != where || now == nullptr || !now->activeFocusOnTab() || model_.shell().worker_busy()) {
        held = now;
        where = at;
        since = moment;
        return false;
      }
      return moment - since >= std::chrono::milliseconds(250);
    });
  }
  // A screen reader's press of a control: its accessible default action.
  void press_accessibly(const char* name) {
    QQuickItem* target = item(name);
    ASSERT_NE(target, nullptr) << name;
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(target);
    QAccessibleActionInterface* actions = node == nullptr ? nullptr : node->actionInterface();
    ASSERT_NE(actions, nullptr) << name;
    actions->doAction(QAccessibleActionInterface::pressAction());
  }
  void type_into(const char* name, const char* text) {
    ASSERT_TRUE(pump_until([&] { return clickable(name); })) << name;
    QQuickItem* input = testing::find_item(item(name), QStringLiteral("input"));
    ASSERT_NE(input, nullptr) << name;
    input->forceActiveFocus();
    QTest::keyClick(loaded_.window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(loaded_.window, Qt::Key_Delete);
    type(text);
  }
  // A USD/day policy for the demo's rented rig alone and the owner's
  // economics, saved: the manual Review then asks for a refresh first.
  void save_policy_of_the_rented_rig() {
    click("tab Pricing");
    if (!model_.pricing().show_advanced_pricing()) click("advanced toggle");
    click("numeric rig ids toggle");
    ASSERT_NO_FATAL_FAILURE(type_into("numeric rig ids", testing::kDemoRentedRig));
    ASSERT_NO_FATAL_FAILURE(type_into("minimum usd", "1"));
    ASSERT_NO_FATAL_FAILURE(type_into("maximum usd", "50"));
    click("save policy");
    ASSERT_TRUE(pump_until([&] {
      return status().rfind("Pricing policy controls were saved locally.", 0) == 0 && !model_.shell().worker_busy();
    })) << status();
    click("save economics");
    ASSERT_TRUE(pump_until([&] {
      return status().rfind("Owner economics were saved locally.", 0) == 0 && !model_.shell().worker_busy();
    })) << status();
    ASSERT_TRUE(pump_until([&] { return clickable("refresh for review"); })) << status();
  }

  // Settings' API credentials reached and the demo account's keys typed
  // with the keyboard, the focus left on their Save.
  void type_keys_by_keyboard() {
    ASSERT_GT(tab_to("tab Settings"), 0);
    press_space();
    ASSERT_GT(tab_to("tab API"), 0);
    press_space();
    const testing::FakeMrrAccount account;
    ASSERT_GT(tab_to("api key"), 0);
    type(account.api_key);
    ASSERT_GT(tab_to("api secret"), 0);
    type(account.api_secret);
    ASSERT_GT(tab_to("save credentials"), 0);
  }

  // The keys typed and saved, and Sign in pressed, with the keyboard: the
  // greyed Save hands the focus to Sign in once it is offered, and Sign
  // in, greyed while it runs, has it back once it is done.
  void sign_in_by_keyboard() {
    ASSERT_NO_FATAL_FAILURE(type_keys_by_keyboard());
    press_space();
    ASSERT_TRUE(pump_until([&] { return model_.shell().credentials_saved() && !model_.shell().worker_busy(); }))
        << status();
    ASSERT_TRUE(pump_until([&] { return focus_on("sign in"); })) << "the focus is on " << focus_name();
    EXPECT_TRUE(focus_in_view());

    press_space();
    ASSERT_TRUE(pump_until([&] {
      return (status() == kSignedInText || status() == kSignedInVerifiedText) && !model_.shell().worker_busy();
    })) << status();
    ASSERT_TRUE(pump_until([&] { return focus_on("sign in"); })) << "the focus is on " << focus_name();
    EXPECT_TRUE(focus_in_view());
  }
};

TEST_F(KeyboardFocusWindow, SavingTheKeysHandsTheFocusToSignInWhichKeepsIt) {
  ASSERT_NO_FATAL_FAILURE(sign_in_by_keyboard());
  // The next Tab goes on from there, not from the side menu.
  QTest::keyClick(loaded_.window, Qt::Key_Backtab);
  QCoreApplication::processEvents();
  EXPECT_TRUE(focus_on("section API")) << "the focus is on " << focus_name();
}

// What a screen reader reads of a choice button: checkable, and checked.
struct ReadChoice {
  bool checkable = false;
  bool checked = false;
  bool operator==(const ReadChoice&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ReadChoice& read) {
  return out << (read.checkable ? "checkable" : "not checkable") << ", " << (read.checked ? "checked" : "unchecked");
}
ReadChoice read_choice(QQuickItem* button) {
  QAccessibleInterface* node = button == nullptr ? nullptr : QAccessible::queryAccessibleInterface(button);
  if (node == nullptr) return ReadChoice{};
  return ReadChoice{static_cast<bool>(node->state().checkable), static_cast<bool>(node->state().checked)};
}

// The chosen strategy and the chosen number of HTTP connections are read
// as checked, the others as unchecked, and a choice made with the keyboard
// moves the check.
TEST_F(KeyboardFocusWindow, TheChosenStrategyAndConnectionsAreReadAsChecked) {
  const auto read = [&](const char* name) {
    QQuickItem* button = item(name);
    EXPECT_NE(button, nullptr) << name;
    return read_choice(button);
  };
  const ReadChoice chosen{true, true};
  const ReadChoice other{true, false};
  // Signed in, with the public feed running, as an owner who prices is.
  ASSERT_NO_FATAL_FAILURE(sign_in_by_keyboard());

  ASSERT_GT(tab_to("tab Pricing"), 0);
  press_space();
  ASSERT_GT(tab_to("advanced toggle"), 0);
  press_space();
  ASSERT_TRUE(pump_until([&] { return clickable("strategy Premium"); }));
  EXPECT_EQ(read("strategy Fast"), other);
  EXPECT_EQ(read("strategy Balanced"), chosen);
  EXPECT_EQ(read("strategy Premium"), other);
  ASSERT_GT(tab_to("strategy Premium"), 0);
  press_space();
  QCoreApplication::processEvents();
  EXPECT_EQ(read("strategy Balanced"), other);
  EXPECT_EQ(read("strategy Premium"), chosen);

  ASSERT_GT(tab_to("tab Market"), 0);
  press_space();
  ASSERT_TRUE(pump_until([&] { return clickable("connections 3"); }));
  EXPECT_EQ(read("connections Auto"), chosen);
  EXPECT_EQ(read("connections 3"), other);
  ASSERT_GT(tab_to("connections 3"), 0);
  press_space();
  // The choice is the profile's: it is checked once the worker saved it.
  ASSERT_TRUE(pump_until([&] { return read("connections 3") == chosen && !model_.shell().worker_busy(); }))
      << read("connections 3") << "; " << status();
  EXPECT_EQ(read("connections Auto"), other);
  EXPECT_TRUE(pump_until([&] { return focus_on("connections 3"); })) << "the focus is on " << focus_name();
  EXPECT_EQ(read("currency BTC"), chosen);
  EXPECT_EQ(read("currency LTC"), other);
}

// Before sign-in no public feed runs: a connection choice pressed then is
// marked, drawn and read as checked, once the worker saved it, and stays
// so through the sign-in.
TEST_F(KeyboardFocusWindow, AConnectionChoiceBeforeSignInIsMarkedOnceSaved) {
  const ReadChoice chosen{true, true};
  const ReadChoice other{true, false};
  click("tab Market");
  click("connections 5");
  const auto marked = [&](const char* name) {
    QQuickItem* button = item(name);
    return button != nullptr && button->property("selected").toBool() && read_choice(button) == chosen;
  };
  ASSERT_TRUE(pump_until([&] {
    return status() == dispatch_texts::kConnectionsSaved && !model_.shell().worker_busy() && marked("connections 5");
  })) << status()
      << "; " << read_choice(item("connections 5"));
  EXPECT_EQ(read_choice(item("connections Auto")), other);
  EXPECT_FALSE(item("connections Auto")->property("selected").toBool());

  ASSERT_NO_FATAL_FAILURE(sign_in_by_keyboard());
  click("tab Market");
  ASSERT_TRUE(pump_until([&] { return clickable("connections 5"); }));
  EXPECT_TRUE(marked("connections 5"));
  EXPECT_EQ(read_choice(item("connections Auto")), other);
}

// The focus ring of a primary button, read from the drawn window: focused
// and unfocused, at least a 2 px band along the button's edge changes by
// 3:1 or more, and on the focused one a band just inside the edge stands
// out by 3:1 from the fill, as the edge does from the page.
TEST_F(KeyboardFocusWindow, AFocusedPrimaryButtonShowsARingThatStandsOut) {
  ASSERT_NO_FATAL_FAILURE(type_keys_by_keyboard());
  QQuickItem* save = item("save credentials");
  ASSERT_TRUE(save->property("primary").toBool());
  const auto drawn = [&] {
    EXPECT_TRUE(testing::wait_until_settled(loaded_.window, loaded_.window->size()));
    return loaded_.window->grabWindow().convertToFormat(QImage::Format_RGB32);
  };
  const QImage focused_shot = drawn();
  QTest::keyClick(loaded_.window, Qt::Key_Backtab);
  ASSERT_FALSE(focus_on("save credentials"));
  const QImage unfocused_shot = drawn();
  const QRect box = save->mapRectToScene(save->boundingRect()).toAlignedRect();
  ASSERT_TRUE(focused_shot.rect().contains(box.adjusted(-4, 0, 4, 0))) << "the button is not drawn whole";

  qint64 changed = 0;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      if (testing::contrast_ratio(focused_shot.pixel(x, y), unfocused_shot.pixel(x, y)) >= 3) ++changed;
    }
  }
  const qint64 two_pixel_band = 4 * qint64{box.width()} + 4 * qint64{box.height()} - 16;
  EXPECT_GE(changed, two_pixel_band) << "the focus changes too little of the button " << box.width() << "x"
                                     << box.height();
  // Across the middle of the left edge: the page, the edge, just inside it, the fill.
  const int middle = box.center().y();
  const QRgb page = focused_shot.pixel(box.left() - 3, middle);
  const QRgb edge = focused_shot.pixel(box.left(), middle);
  const QRgb fill = focused_shot.pixel(box.left() + 10, middle);
  double inside = 0;
  for (int x = box.left() + 1; x <= box.left() + 4; ++x) {
    inside = std::max(inside, testing::contrast_ratio(focused_shot.pixel(x, middle), fill));
  }
  EXPECT_GE(testing::contrast_ratio(edge, page), 3.0) << "the ring against the page";
  EXPECT_GE(inside, 3.0) << "no band of the ring stands out from the fill";
}

// After Close and Open the page offers Sign in in the Review panel, far
// down the page; pressed, the offers above it change (the Pricing card's
// own Sign in goes, Turn On comes back) and the refresh takes its place:
// the focus moves to that refresh and stays where the owner sees it rather
// than far below the view. The pump runs at the program's own cadence, as
// the owner met it.
TEST_F(KeyboardFocusWindow, ASignInBelowChangingOffersKeepsTheFocusInView) {
  ASSERT_NO_FATAL_FAILURE(sign_in_by_keyboard());
  ASSERT_NO_FATAL_FAILURE(save_policy_of_the_rented_rig());
  click("tab Settings");
  click("tab Profile");
  click("close profile");
  ASSERT_TRUE(pump_until([&] { return !model_.shell().profile_open() && !model_.shell().worker_busy(); })) << status();
  click("open profile");
  ASSERT_TRUE(pump_until([&] { return model_.shell().profile_open() && !model_.shell().worker_busy(); })) << status();
  ASSERT_FALSE(model_.settings().account_signed_in());

  ASSERT_GT(tab_to("tab Pricing"), 0);
  press_space();
  ASSERT_GT(tab_to("review sign in"), 0);
  press_space();
  ASSERT_TRUE(pump_as_the_program_until([&] {
    return !model_.shell().worker_busy() && model_.settings().account_signed_in() && clickable("refresh for review");
  })) << status();
  ASSERT_TRUE(focus_rests()) << "the focus is on " << focus_name();
  EXPECT_TRUE(focus_on("refresh for review")) << "the focus is on " << focus_name();
  EXPECT_TRUE(focus_in_view()) << "the focused " << focus_name() << " is drawn out of view";
}

// Confirm greys and its card goes while the preparation runs on: the focus
// goes to Review once Review is offered, and to no other control on the
// way (a Space there would press it).
TEST_F(KeyboardFocusWindow, ConfirmHandsTheFocusToReviewAndToNoOtherControl) {
  ASSERT_NO_FATAL_FAILURE(sign_in_by_keyboard());
  ASSERT_NO_FATAL_FAILURE(save_policy_of_the_rented_rig());
  ASSERT_GT(tab_to("tab Pricing"), 0);
  ASSERT_GT(tab_to("refresh for review"), 0);
  press_space();
  ASSERT_TRUE(pump_until([&] { return focus_on("consent switch"); })) << "the focus is on " << focus_name();
  press_space();
  ASSERT_TRUE(model_.preparation().rig_consent_confirmed());
  ASSERT_TRUE(pump_until([&] { return clickable("confirm consent"); })) << status();
  ASSERT_GT(tab_to("confirm consent"), 0);
  std::vector<std::string> on_the_way;
  const QMetaObject::Connection watch = QObject::connect(loaded_.window, &QQuickWindow::activeFocusItemChanged, [&] {
    QQuickItem* now = focused();
    if (now != nullptr && now->activeFocusOnTab() && !focus_on("review")) on_the_way.push_back(focus_name());
  });
  press_space();
  ASSERT_TRUE(pump_as_the_program_until([&] { return focus_on("review") && clickable("review"); }))
      << "the focus is on " << focus_name() << "; " << status();
  QObject::disconnect(watch);
  for (const std::string& name : on_the_way) ADD_FAILURE() << "the focus stopped on " << name << " on the way";
  EXPECT_TRUE(focus_in_view());
}

// A page chosen from the side menu leaves the focus on that tab, by the
// keyboard and by a screen reader's press alike, wherever it was before.
TEST_F(KeyboardFocusWindow, APageChosenFromTheSideMenuKeepsTheFocusOnItsTab) {
  struct Case {
    const char* from_tab;
    const char* from_control;  // a control of that page, holding the focus
    const char* to_tab;
    bool by_screen_reader;
  };
  const Case cases[] = {
      {"tab About", "tab Updates", "tab Market", true},
      {"tab Market", "connections 3", "tab Settings", true},
      {"tab About", "tab Updates", "tab Market", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.to_tab) + (c.by_screen_reader ? " by a screen reader" : " by the keyboard"));
    ASSERT_GT(tab_to(c.from_tab), 0);
    press_space();
    ASSERT_TRUE(pump_until([&] { return clickable(c.from_control); }));
    ASSERT_GT(tab_to(c.from_control), 0);
    if (c.by_screen_reader) {
      ASSERT_NO_FATAL_FAILURE(press_accessibly(c.to_tab));
    } else {
      ASSERT_GT(tab_to(c.to_tab), 0);
      press_space();
    }
    ASSERT_EQ(model_.shell().selected_tab(), QString::fromLatin1(c.to_tab + 4));
    ASSERT_TRUE(focus_rests()) << "the focus is on " << focus_name();
    EXPECT_TRUE(focus_on(c.to_tab)) << "the focus is on " << focus_name();
  }
}

// Shift+Tab up the policy form to "Maximum USD per listing day": the page
// scrolls the field in from above with its label, not the field alone.
TEST_F(KeyboardFocusWindow, ShiftTabUpToAFieldShowsItsLabel) {
  ASSERT_GT(tab_to("tab Pricing"), 0);
  press_space();
  ASSERT_GT(tab_to("advanced toggle"), 0);
  press_space();
  ASSERT_TRUE(pump_until([&] { return clickable("maximum usd"); }));
  QQuickItem* label = testing::find_item(item("maximum usd"), QStringLiteral("field label"));
  ASSERT_NE(label, nullptr);
  const auto shown = [&](QQuickItem* target) {
    QRectF drawn = target->mapRectToScene(target->boundingRect());
    for (QQuickItem* up = target->parentItem(); up != nullptr; up = up->parentItem()) {
      if (up->clip()) drawn = drawn.intersected(up->mapRectToScene(up->boundingRect()));
    }
    return drawn.height() >= target->height() - 0.5;
  };
  ASSERT_GT(tab_to("maximum usd"), 0);
  // On down the page until the field is out of view, then back up to it.
  for (int press = 0; press < 100 && shown(item("maximum usd")); ++press) {
    QTest::keyClick(loaded_.window, Qt::Key_Tab);
    QCoreApplication::processEvents();
  }
  ASSERT_FALSE(shown(item("maximum usd"))) << "the page never scrolled the field away";
  for (int press = 0; press < 100 && !focus_on("maximum usd"); ++press) {
    QTest::keyClick(loaded_.window, Qt::Key_Backtab);
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(focus_on("maximum usd")) << "the focus is on " << focus_name();
  EXPECT_TRUE(shown(item("maximum usd"))) << "the field is cut off";
  EXPECT_TRUE(shown(label)) << "its label is cut off above the page's top edge";
}

}  // namespace
}  // namespace bw::keyboard_focus_test
