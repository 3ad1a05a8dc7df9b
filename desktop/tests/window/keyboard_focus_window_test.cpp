// The real window with the demo's fakes, pressed with the keyboard alone:
// after a press that greys or hides its button the focus goes on to what
// the window offers next, and a screen reader hears which choice is chosen.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ostream>
#include <string>

// The profile's headers come before Qt's, whose keywords are macros.
#include "app/worker/command_dispatcher.h"
#include "app/worker/sign_in_command.h"
#include "desktop/view_models/account_session_fields.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "demo_window_fixture.h"
#include "../item_lookup.h"

#include <QAccessible>
#include <QQuickItem>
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

  // The keys typed and saved, and Sign in pressed, with the keyboard: the
  // greyed Save hands the focus to Sign in once it is offered, and Sign
  // in, greyed while it runs, has it back once it is done.
  void sign_in_by_keyboard() {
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

}  // namespace
}  // namespace bw::keyboard_focus_test
