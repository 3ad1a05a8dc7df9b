// The Activity page inside the real window: the history view's activity rows
// and the pending controller list as the workspace installs them, the check
// reaching the window's callback, what assistive technology reads, the
// offset kept between visits, and the golden screenshots (UPDATE_GOLDENS=1
// rewrites them).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "desktop/startup/window_loader.h"
#include "desktop/view_models/controller_rows.h"
#include "desktop/view_models/history_rows.h"
#include "desktop/window_model.h"
#include "../accessible_walk.h"
#include "../golden_pixels.h"
#include "../item_lookup.h"
#include "../settled_window.h"
#include "../window_fixture.h"

namespace bw {
namespace {

using bw::testing::find_all;
using bw::testing::find_item;
using bw::testing::walk;

// One row of each kind the card shows: a rig with an observation, a
// controller recovery and a running cycle, and a further saved page.
HistoryView activity_sample_view() {
  HistoryView view;
  view.notice = "Local native journals are loaded. They are not MiningRigRentals past-rental history.";
  view.load_state = kHistoryLoaded;
  // The cycle belongs to no rig, so its rig fields are empty and the page is expected to hide its
  // rig line. Of the three rows only the first has a last text, the time of the observation.
  view.activity_rows = {
      {"rig:101", "101", "Demo rig one \u00b7 Rig 101", "Rig state", "Fresh",
       "Listing observed; this app controls the rig.", "Observed Dec 19, 2026 4:05 PM local"},
      {"controller:102", "102", "Rig 102", "Controller recovery", "Pending",
       "A saved controller request awaits a verified outcome.", ""},
      {"cycle:7", "", "", "Automatic pricing cycle", "In progress", "The cycle waits for the market reading.", ""},
  };
  view.more_activity = true;
  return view;
}

// Tests call fill() to put the data into the model and then show() to open the page on it. Both
// the filled and the empty state can be installed again in the same window.
class ActivityPageTest : public bw::testing::ShownWindow {
 protected:
  // Null while another tab is selected, and a different item after the tab is opened again, so
  // fetch it anew after each change of tab.
  QQuickItem* page() { return ShownWindow::page("Activity"); }
  void fill(bool data) {
    model_.shell().set_profile_open(data);
    // An empty view is applied as well, which clears the rows of an earlier fill(true).
    apply_history_view(model_, data ? activity_sample_view() : HistoryView{}, RatesReading{});
    // Comes after apply_history_view, which writes the view's notice into the same status line and
    // would otherwise replace this text.
    if (!data) {
      model_.history().set_activity_status_text(
          QStringLiteral("Open a local profile to view its native history and current activity."));
    }
    // Each call installs a new list. It is owned by the window model as its parent and goes away
    // with it, so nothing here deletes it.
    auto* pending = new PendingControllerOperationModel(&model_);
    // Rig 7 has no row among the activity samples: the pending list stands on its own. Without
    // data the list stays empty but is still installed, replacing a filled one.
    if (data) pending->patch_in_place({{"102", "request-7"}, {"7", "request-9"}});
    model_.history().set_controller_operation_rows(pending);
    model_.history().set_controller_recovery_status_text(
        data ? QStringLiteral("The outcome could not be verified. The exact operation remains pending; try checking "
                              "again when connected.")
             : QString());
    QCoreApplication::processEvents();
  }

};

TEST_F(ActivityPageTest, ShowsTheInstalledRowsAndChecksTheChosenOperation) {
  fill(true);
  show("Activity");
  QQuickItem* activity = page();
  ASSERT_NE(activity, nullptr);
  std::vector<QQuickItem*> rows;
  find_all(activity, QStringLiteral("activity row"), rows);
  ASSERT_EQ(rows.size(), 3u);
  // The title joins the kind and the state of the record, here "Rig state" and "Fresh".
  EXPECT_EQ(find_item(rows[0], QStringLiteral("row title"))->property("text").toString(),
            QStringLiteral("Rig state \u00b7 Fresh"));
  EXPECT_TRUE(find_item(rows[0], QStringLiteral("row subtext"))->isVisible());
  // The cycle row, whose rig fields are empty, keeps the item but hides it.
  EXPECT_FALSE(find_item(rows[2], QStringLiteral("row rig"))->isVisible());
  EXPECT_FALSE(find_item(activity, QStringLiteral("no activity"))->isVisible());
  EXPECT_FALSE(find_item(activity, QStringLiteral("no pending"))->isVisible());

  std::vector<QQuickItem*> checks;
  find_all(activity, QStringLiteral("check pending"), checks);
  ASSERT_EQ(checks.size(), 2u);
  std::vector<QStringList> raised;
  model_.history().install_check_pending_request([&](const QString& rig, const QString& request) {
    raised.push_back({rig, request});
  });
  // The second button is pressed, so a handler that took the first operation would deliver "102"
  // and "request-7" and fail the comparison.
  QMetaObject::invokeMethod(checks[1], "clicked");
  EXPECT_EQ(raised, (std::vector<QStringList>{{QStringLiteral("7"), QStringLiteral("request-9")}}));

  // A check in flight disables every check; another command leaves them
  // to the gate, which refuses a press with its sentence.
  model_.shell().set_worker_busy(true);
  // The busy flag stays set through both halves and only the command's name changes, which shows
  // that the name decides whether the buttons are enabled.
  model_.shell().set_running_command(QStringLiteral("check-pending"));
  QCoreApplication::processEvents();
  for (QQuickItem* check : checks) EXPECT_FALSE(check->isEnabled());
  model_.shell().set_running_command(QStringLiteral("load-history"));
  QCoreApplication::processEvents();
  // The same button items are looked at again, so they must have been enabled in place and not
  // replaced.
  for (QQuickItem* check : checks) EXPECT_TRUE(check->isEnabled());
}

TEST_F(ActivityPageTest, AssistiveTechnologyReadsBothCardsAndThePrefixedStatusLines) {
  fill(true);
  show("Activity");
  std::vector<QString> groups;
  bool local_status = false;
  bool recovery_status = false;
  walk(QAccessible::queryAccessibleInterface(loaded_.window), [&](QAccessibleInterface* node) {
    const QString name = node->text(QAccessible::Name);
    if (node->role() == QAccessible::Grouping) groups.push_back(name);
    // Built from the sample's own notice, so only the prefix is fixed here.
    if (name == QStringLiteral("Local activity status: ") + QString::fromStdString(activity_sample_view().notice)) {
      local_status = true;
    }
    // Only the first sentence is compared; the rest of the text set by fill() may be reworded
    // without touching this test.
    if (name.startsWith(QStringLiteral("Controller recovery status: The outcome could not be verified."))) {
      recovery_status = true;
    }
  });
  // Equality checks the order of the two cards too, and that the rest of the window adds no group.
  EXPECT_EQ(groups, (std::vector<QString>{QStringLiteral("Current activity"),
                                          QStringLiteral("Pending controller recovery")}));
  EXPECT_TRUE(local_status);
  EXPECT_TRUE(recovery_status);
}

TEST_F(ActivityPageTest, ReopensAtTheOffsetItWasLeftAt) {
  fill(true);
  // A low window, so that the content is taller than the page and there is something to scroll.
  loaded_.window->resize(900, 420);
  show("Activity");
  // The largest offset is the content height less the page height. It has to exceed 80, or the
  // offset set next would lie outside the range and could be moved back.
  ASSERT_GT(page()->property("contentHeight").toDouble(), page()->height() + 80);
  page()->setProperty("contentY", 80.0);
  show("Market");
  // Leaving the tab removes the page item, so the offset cannot survive in it and has to come back
  // from the model.
  EXPECT_EQ(page(), nullptr);
  show("Activity");
  EXPECT_EQ(page()->property("contentY").toDouble(), 80.0);
  // The model keeps the offset with the opposite sign: a contentY of 80 is stored as -80.
  EXPECT_EQ(model_.history().activity_scroll_y(), -80.0);
}

TEST_F(ActivityPageTest, MatchesItsGoldenScreenshots) {
  struct Case {
    const char* name;
    int width, height;
    bool compact;
    bool data;
  };
  const Case cases[] = {
      {"activity-empty", 1100, 750, false, false},
      {"activity-data", 1100, 750, false, true},
      {"activity-compact", 800, 560, true, true},
  };
  // One window serves all cases, so layout, data and status text are set again for each before the
  // page is compared.
  for (const Case& c : cases) {
    model_.shell().set_compact_layout(c.compact);
    fill(c.data);
    model_.shell().set_status_text(QStringLiteral("Profile ready"));
    show("Activity");
    loaded_.window->resize(c.width, c.height);
    ASSERT_TRUE(bw::testing::wait_until_settled(loaded_.window, QSize(c.width, c.height))) << c.name;
    // EXPECT lets the remaining cases run after a mismatch, so one run reports all pictures that
    // differ.
    EXPECT_TRUE(bw::testing::matches_golden(loaded_.window->grabWindow(), BW_WIDGET_GOLDEN_DIR, c.name));
  }
}

}  // namespace
}  // namespace bw
