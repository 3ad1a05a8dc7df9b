// Every page of the real window as an owner reaches it once signed in with
// the demo's two rigs: with the pointer at the page's bottom edge, with the
// keyboard alone (Tab through every page), and as a screen reader reads it
// (the accessible tree the platform bridge serves: names, focus, enabled).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The profile's headers come before Qt's, whose keywords are macros.
#include "app/worker/command_dispatcher.h"
#include "app/worker/sign_in_command.h"
#include "desktop/view_models/account_session_fields.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "demo_window_fixture.h"
#include "../accessible_walk.h"
#include "../announced_states.h"
#include "../item_lookup.h"

#include <QAccessible>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QSignalSpy>
#include <QString>
#include <QTest>

namespace bw {
namespace {

// Each page and the part of it an owner opens, as the window names them:
// the side menu's tab, then the page's own tab or disclosure, if any.
struct PagePart {
  const char* tab;
  const char* part;  // an item clicked once the page shows; empty for none
};
constexpr PagePart kPageParts[] = {
    {"tab Overview", ""},       {"tab Market", ""},     {"tab Rentals", ""},
    {"tab Pricing", ""},        {"tab Pricing", "advanced toggle"},
    {"tab History", ""},        {"tab Activity", ""},   {"tab Settings", "tab Profile"},
    {"tab Settings", "tab API"}, {"tab Help", ""},      {"tab About", "tab Control"},
    {"tab About", "tab Updates"}, {"tab About", "tab Product"},
};

std::string name_of(const PagePart& p) { return std::string(p.tab) + (*p.part ? std::string(" / ") + p.part : ""); }

bool is_scroll_page(QQuickItem* item) {
  return item->inherits("QQuickFlickable") && item->property("offset_y").isValid();
}

class OwnerReachWindow : public testing::DemoWindow {
 protected:
  void SetUp() override {
    DemoWindow::SetUp();
    if (HasFatalFailure()) return;
    // The size at which the owner met the faults.
    loaded_.window->resize(1100, 750);
    // An owner of its own: the demo account's one API key names one
    // cross-process marketplace mutex in the runtime folder, so tests run
    // side by side in one folder would wait on each other's requests.
    const std::string runtime = installation_.root.path() + "/runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1), 0);
    keys_ = installation_.root.path() + "/keys";
    ASSERT_NO_FATAL_FAILURE(start_demo_worker(installation_.services(), keys_, installation_.profile_folder()));
  }

  // Keys typed and saved, signed in, both rigs read: every page has its rows.
  void sign_in_with_rigs() {
    ASSERT_TRUE(pump_until([&] { return status() == dispatch_texts::kCreated && !model_.shell().worker_busy(); }))
        << status();
    click("tab Settings");
    click("tab API");
    const testing::FakeMrrAccount account;
    for (const auto& [field, text] : {std::pair{"api key", account.api_key}, std::pair{"api secret", account.api_secret}}) {
      QQuickItem* input = testing::find_item(item(field), QStringLiteral("input"));
      ASSERT_NE(input, nullptr) << field;
      input->forceActiveFocus();
      for (const char c : text) QTest::keyClick(loaded_.window, c);
    }
    click("save credentials");
    ASSERT_TRUE(pump_until([&] { return model_.shell().credentials_saved() && !model_.shell().worker_busy(); }))
        << status();
    click("sign in");
    ASSERT_TRUE(pump_until([&] {
      return (status() == kSignedInText || status() == kSignedInVerifiedText) && !model_.shell().worker_busy();
    })) << status();
    click("tab Overview");
    click("refresh owned rigs");
    ASSERT_TRUE(pump_until([&] {
      return text_of("owner status").contains(QStringLiteral("refresh complete: 2 owned rigs")) &&
             !model_.shell().worker_busy();
    })) << text_of("owner status").toStdString() << " | " << status();
  }

  // Shows the page part as an owner opens it, and lets it settle.
  void open(const PagePart& p) {
    click(p.tab);
    if (*p.part) click(p.part);
    pump_until([] { return false; }, std::chrono::milliseconds(300));
  }

  // The scrolling page (or section) that shows now in the page cell.
  QQuickItem* shown_scroll_page() {
    std::vector<QQuickItem*> found;
    collect(item("page cell"), [](QQuickItem* i) { return is_scroll_page(i) && i->isVisible(); }, found);
    return found.empty() ? nullptr : found.front();
  }
  static void collect(QQuickItem* from, const std::function<bool(QQuickItem*)>& take, std::vector<QQuickItem*>& found) {
    if (from == nullptr) return;
    if (take(from)) found.push_back(from);
    for (QQuickItem* child : from->childItems()) collect(child, take, found);
  }

  // Where `item` is drawn and not cut off by a scrolling view that holds it.
  static QRectF drawn_rect(QQuickItem* target) {
    QRectF rect = target->mapRectToScene(target->boundingRect());
    for (QQuickItem* up = target->parentItem(); up != nullptr; up = up->parentItem()) {
      if (up->clip()) rect = rect.intersected(up->mapRectToScene(up->boundingRect()));
    }
    return rect;
  }

  // The deepest item a pointer meets at `scene`, topmost first, as the
  // window's hit test walks the tree.
  QQuickItem* item_at(QPointF scene) {
    QQuickItem* at = loaded_.window->contentItem();
    for (;;) {
      const QPointF local = at->mapFromScene(scene);
      QQuickItem* child = at->childAt(local.x(), local.y());
      if (child == nullptr) return at;
      at = child;
    }
  }

  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool met = false;
    while (!(met = done()) && std::chrono::steady_clock::now() < deadline) {
      DemoWindow::pump_until([&] { return true; });
      QTest::qWait(10);
    }
    return met;
  }
  using DemoWindow::pump_until;

  void after_tick() override {
    if (tick_check_) tick_check_();
  }

  std::string keys_;
  std::function<void()> tick_check_;
};

// Nothing unseen lies over any page's bottom edge: at every point along
// its last 14 px the pointer meets the page's own content, and a button
// scrolled to that edge takes a click there.
TEST_F(OwnerReachWindow, TheBottomEdgeOfEveryPageTakesTheClick) {
  ASSERT_NO_FATAL_FAILURE(sign_in_with_rigs());
  for (const PagePart& p : kPageParts) {
    SCOPED_TRACE(name_of(p));
    ASSERT_NO_FATAL_FAILURE(open(p));
    QQuickItem* page = shown_scroll_page();
    ASSERT_NE(page, nullptr);
    EXPECT_LE(page->property("contentWidth").toDouble(), page->width()) << "the page scrolls sideways";
    const QRectF area = page->mapRectToScene(page->boundingRect());
    for (const double y : {area.bottom() - 13, area.bottom() - 7, area.bottom() - 2}) {
      for (double x = area.left() + 20; x < area.right() - 20; x += 40) {
        for (QQuickItem* up = item_at(QPointF(x, y)); up != nullptr && up != page; up = up->parentItem()) {
          if (up->inherits("QQuickScrollBar") && up->property("horizontal").toBool()) {
            ADD_FAILURE() << "a sideways scroll bar lies over the bottom edge at (" << x << ", " << y << ")";
            x = area.right();
            break;
          }
        }
      }
    }
    // The last enabled button of the page, scrolled down to the bottom edge
    // as the wheel would bring it, is clicked 4 px above that edge.
    std::vector<QQuickItem*> buttons;
    collect(page, [](QQuickItem* i) {
      return i->property("accessible_label").isValid() && i->property("primary").isValid() && i->isVisible() &&
             i->isEnabled() && i->width() > 0;
    }, buttons);
    if (buttons.empty()) continue;  // Help: nothing to click
    QQuickItem* button = buttons.back();
    const double bottom_in_content = button->mapToItem(page->property("contentItem").value<QQuickItem*>(),
                                                       QPointF(0, button->height())).y();
    const double top_limit = std::max(0.0, page->property("contentHeight").toDouble() - page->height());
    const double wanted = std::clamp(bottom_in_content - page->height(), 0.0, top_limit);
    page->setProperty("contentY", wanted);
    pump_until([] { return false; }, std::chrono::milliseconds(100));
    const QRectF drawn = drawn_rect(button);
    if (drawn.bottom() < area.bottom() - 4) continue;  // a short page: its last button stands above the edge
    QSignalSpy clicked(button, SIGNAL(clicked()));
    QTest::mouseClick(loaded_.window, Qt::LeftButton, Qt::NoModifier,
                      QPointF(drawn.center().x(), area.bottom() - 4).toPoint());
    EXPECT_EQ(clicked.count(), 1) << button->objectName().toStdString() << " at its bottom edge";
    pump_until([&] { return !model_.shell().worker_busy(); });
  }
}

// Tab from the side menu through every page: each stop is a control a
// screen reader can name, drawn where the owner sees it (the page scrolls
// to it).
TEST_F(OwnerReachWindow, TabThroughEveryPageStopsOnlyOnNamedControlsTheOwnerSees) {
  ASSERT_NO_FATAL_FAILURE(sign_in_with_rigs());
  // The smallest window the owner can make: the side menu scrolls as well.
  loaded_.window->resize(640, 440);
  for (const PagePart& p : kPageParts) {
    SCOPED_TRACE(name_of(p));
    ASSERT_NO_FATAL_FAILURE(open(p));
    std::set<QQuickItem*> seen;
    for (int press = 0; press < 400; ++press) {
      QTest::keyClick(loaded_.window, Qt::Key_Tab);
      QCoreApplication::processEvents();
      QQuickItem* focused = loaded_.window->activeFocusItem();
      ASSERT_NE(focused, nullptr) << "the focus left every item after " << press << " presses";
      if (!seen.insert(focused).second) break;  // the round is complete
      // The item a screen reader is told has the focus: the nearest
      // accessible one that holds it.
      QAccessibleInterface* told = nullptr;
      for (QQuickItem* up = focused; up != nullptr && told == nullptr; up = up->parentItem()) {
        told = QAccessible::queryAccessibleInterface(up);
      }
      const std::string where = focused->objectName().toStdString() + " (" + focused->metaObject()->className() + ")";
      ASSERT_NE(told, nullptr) << where;
      const QAccessible::Role role = told->role();
      EXPECT_TRUE(role == QAccessible::Button || role == QAccessible::EditableText || role == QAccessible::CheckBox ||
                  role == QAccessible::ComboBox || role == QAccessible::RadioButton || role == QAccessible::ListItem)
          << where << " is told as role " << role;
      EXPECT_FALSE(told->text(QAccessible::Name).isEmpty()) << where << " has no name";
      const QRectF drawn = drawn_rect(focused);
      EXPECT_TRUE(drawn.width() > 0 && drawn.height() > 0 &&
                  drawn.height() >= std::min(focused->height(), 10.0) - 0.5)
          << where << " is not shown: " << told->text(QAccessible::Name).toStdString();
    }
  }
}

// A screen reader that keeps what it was told (as one that caches the
// tree does) hears every button as enabled exactly when the window draws
// it so, after every change of state on the way through the pages.
TEST_F(OwnerReachWindow, EveryButtonsEnabledStateIsAnnouncedAsItChanges) {
  static std::map<QObject*, bool>* told = nullptr;
  std::map<QObject*, bool> cache;
  told = &cache;
  const QAccessible::UpdateHandler before = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
    if (told == nullptr || event->type() != QAccessible::StateChanged) return;
    const auto* change = static_cast<QAccessibleStateChangeEvent*>(event);
    if (!change->changedStates().disabled) return;
    if (QAccessibleInterface* node = event->accessibleInterface()) (*told)[event->object()] = !node->state().disabled;
  });
  std::set<std::string> wrong;
  // After each turn of the event loop: every shown button the reader has
  // read before must read as the window draws it; one not read yet is read now.
  const auto compare = [&](const char* when) {
    std::vector<QQuickItem*> buttons;
    collect(loaded_.window->contentItem(), [](QQuickItem* i) {
      return i->property("accessible_label").isValid() && i->property("primary").isValid() && i->isVisible();
    }, buttons);
    for (QQuickItem* button : buttons) {
      QAccessibleInterface* node = QAccessible::queryAccessibleInterface(button);
      if (node == nullptr) continue;
      const bool live = !node->state().disabled;
      if (live != button->isEnabled()) {
        wrong.insert(std::string(when) + ": " + button->objectName().toStdString() + " reads wrongly now");
      }
      auto [at, fresh] = cache.try_emplace(button, live);
      if (!fresh && at->second != button->isEnabled()) {
        wrong.insert(std::string(when) + ": " + button->objectName().toStdString() + " was last told " +
                        (at->second ? "enabled" : "disabled"));
        at->second = live;
      }
    }
  };
  // The platform's bridge turns on once it has reached the accessibility bus.
  ASSERT_TRUE(pump_until([] { return QAccessible::isActive(); })) << "no accessibility events under this platform";
  std::string step = "at start";
  tick_check_ = [&] { compare(step.c_str()); };
  ASSERT_NO_FATAL_FAILURE(sign_in_with_rigs());
  for (const PagePart& p : kPageParts) {
    step = name_of(p);
    ASSERT_NO_FATAL_FAILURE(open(p));
  }
  tick_check_ = nullptr;
  QAccessible::installUpdateHandler(before);
  told = nullptr;
  for (const std::string& line : wrong) ADD_FAILURE() << line;
}

// A press greys only what it makes unavailable, for as long as it is: a
// screen reader that has read History and presses Refresh local history is
// told that the controls loading records went off and came back, once
// each, and nothing about any other control.
TEST_F(OwnerReachWindow, OnlyWhatAPressGreysIsAnnounced) {
  ASSERT_TRUE(pump_until([] { return QAccessible::isActive(); })) << "no accessibility events under this platform";
  ASSERT_NO_FATAL_FAILURE(sign_in_with_rigs());
  ASSERT_NO_FATAL_FAILURE(open(PagePart{"tab History", ""}));
  testing::walk(QAccessible::queryAccessibleInterface(loaded_.window), [](QAccessibleInterface*) {});
  QQuickItem* refresh = item("history refresh");
  ASSERT_NE(refresh, nullptr);
  std::vector<QQuickItem*> loading{refresh};
  collect(
      item("page cell"), [](QQuickItem* i) { return i->objectName() == QLatin1String("load more"); }, loading);
  const testing::AnnouncedStates announced;
  click("history refresh");
  ASSERT_TRUE(pump_until([&] { return !model_.shell().worker_busy() && refresh->isEnabled(); })) << status();
  std::vector<std::string> others;
  for (const auto& [object, states] : announced.told()) {
    const bool loads =
        std::any_of(loading.begin(), loading.end(), [&, o = object](QQuickItem* c) { return testing::within(o, c); });
    if (!loads) {
      others.push_back(object->objectName().toStdString());
      continue;
    }
    // A button and its label: off at the press, on once the records are in.
    EXPECT_EQ(states, (std::vector<bool>{false, true})) << object->objectName().toStdString();
  }
  EXPECT_TRUE(others.empty()) << others.size() << " other controls announced, the first '"
                              << (others.empty() ? std::string() : others.front()) << "'";
  EXPECT_GE(announced.count(), 2) << "the pressed button is announced off and on";
}

// A screen reader reads only what the window shows: on every page no
// hidden item (the sentence for no rigs beside the two rigs, the one for
// no rental beside rental 9001) stays in the accessible tree.
TEST_F(OwnerReachWindow, NoHiddenSentenceStaysInTheAccessibleTree) {
  ASSERT_NO_FATAL_FAILURE(sign_in_with_rigs());
  for (const PagePart& p : kPageParts) {
    SCOPED_TRACE(name_of(p));
    ASSERT_NO_FATAL_FAILURE(open(p));
    std::vector<std::string> hidden;
    testing::walk(QAccessible::queryAccessibleInterface(loaded_.window), [&](QAccessibleInterface* node) {
      if (node->state().invisible) hidden.push_back(node->text(QAccessible::Name).toStdString());
    });
    for (const std::string& name : hidden) ADD_FAILURE() << "hidden but read out: '" << name << "'";
  }
  // The two sentences the owner met, by name.
  for (const char* tab : {"tab Overview", "tab Rentals"}) {
    ASSERT_NO_FATAL_FAILURE(open(PagePart{tab, ""}));
    testing::walk(QAccessible::queryAccessibleInterface(loaded_.window), [&](QAccessibleInterface* node) {
      for (const char* denial : {"No owned rigs were returned by the latest complete read.",
                                 "None of your rigs is rented right now."}) {
        EXPECT_FALSE(testing::holds(node, QString::fromUtf8(denial))) << tab << ": " << denial;
      }
    });
  }
}

}  // namespace
}  // namespace bw
