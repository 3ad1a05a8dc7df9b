// The About page inside the real window: lease rows as the pump applies the
// worker's controller list (kept while it is unchanged, rebuilt when any
// record changes), the section groups and buttons that assistive
// technology reads, and the page's golden screenshots (UPDATE_GOLDENS=1
// rewrites them).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QGuiApplication>
#include <QMetaObject>
#include <QStringList>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <vector>

#include "desktop/startup/window_loader.h"
#include "desktop/view_models/controller_rows.h"
#include "desktop/window_model.h"
#include "../accessible_walk.h"
#include "../golden_pixels.h"
#include "../item_lookup.h"
#include "../settled_window.h"
#include "../window_fixture.h"

namespace bw {
namespace {

using bw::testing::find_item;
using bw::testing::find_all;
using bw::testing::walk;

// One rig this installation controls and one ready for control.
SharedStatus two_rigs() {
  SharedStatus shared;
  // The second value of each record is the generation a click hands on: "4" for rig 101 and "2"
  // for rig 102.
  shared.rig_control_readiness = {
      {"101", 4, 0, true, false, true, true, true},
      {"102", 2, 0, false, true, false, false, true},
  };
  // The accessibility test below expects this same sentence behind the prefix "Rig control status:
  // ", so the two texts have to change together.
  shared.rig_control_message = "Stopped locally. Server release is pending verification in Activity.";
  shared.account_verified = true;
  return shared;
}

// The window and its model come from ShownWindow. The helpers change the model and then run the
// event loop, so that a test looks at the items only after the window has had a chance to react.
class AboutPage : public bw::testing::ShownWindow {
 protected:
  void SetUp() override {
    ShownWindow::SetUp();
    // A fatal failure in the base SetUp ends only that function. Without this check the lines
    // below would go on with a fixture that is not ready.
    if (HasFatalFailure()) return;
    // Fixed values, so whatever the page shows of them stays the same from one build to the next.
    model_.about().set_version_text(QStringLiteral("0.2.1 \u00b7 build R76-20261108"));
    model_.about().set_download_page_address(QStringLiteral("https://www.example.com/brackenway/download"));
  }

  // Searches the item tree anew on each call. The pointers hold only until an apply() that changes
  // a record, since that rebuilds the rows.
  std::vector<QQuickItem*> lease_rows() {
    std::vector<QQuickItem*> rows;
    find_all(loaded_.window->contentItem(), QStringLiteral("lease row"), rows);
    return rows;
  }
  // The section is set before the tab is selected, so the page does not first appear on another
  // section. When About is already selected, only the section changes.
  void show(const char* section) {
    model_.about().set_about_section(QString::fromLatin1(section));
    model_.shell().set_selected_tab(QStringLiteral("About"));
    QCoreApplication::processEvents();
  }
  void apply(const SharedStatus& shared) {
    apply_controller_rows(model_, shared);
    QCoreApplication::processEvents();
  }
};

TEST_F(AboutPage, OpensOnRigControlAndRebuildsRowsOnlyWhenARecordChanges) {
  // The tab is selected directly and not through show(), which would set a section and so hide
  // which one the page opens on by itself.
  model_.shell().set_selected_tab(QStringLiteral("About"));
  QCoreApplication::processEvents();
  ASSERT_NE(find_item(loaded_.window->contentItem(), QStringLiteral("lease list")), nullptr)
      << "rig control is the first section shown";
  model_.shell().set_profile_open(true);
  SharedStatus shared = two_rigs();
  apply(shared);
  std::vector<QQuickItem*> rows = lease_rows();
  ASSERT_EQ(rows.size(), 2u);
  // A QPointer turns null when its item is destroyed, so the comparison after the rebuild never
  // touches a dangling pointer.
  QPointer<QQuickItem> first = rows[0];
  QQuickItem* renew = find_item(first, QStringLiteral("renew rig"));
  ASSERT_TRUE(renew->property("enabled").toBool());
  // The focus serves as a witness: a row replaced by an identical one would lose it.
  renew->forceActiveFocus();

  apply(shared);  // the same list: the rows and the focus stay
  ASSERT_EQ(lease_rows().size(), 2u);
  EXPECT_EQ(lease_rows()[0], first.data());
  EXPECT_TRUE(renew->hasActiveFocus());

  // The change is in rig 102, yet the row of rig 101 is the one checked for replacement below.
  shared.rig_control_readiness[1].controlled = true;  // only one status changes
  apply(shared);
  rows = lease_rows();
  ASSERT_EQ(rows.size(), 2u);
  // Two outcomes count as rebuilt: the old item is already deleted, or it still exists but is no
  // longer the one found in the list. From here on renew may point to a deleted item and must not
  // be used.
  EXPECT_TRUE(first.isNull() || rows[0] != first.data()) << "every row is built anew";
  EXPECT_EQ(find_item(rows[1], QStringLiteral("lease title"))->property("text").toString(),
            QStringLiteral("Rig 102 \u00b7 This app controls the rig; pricing permission is separate"));

  shared.rig_control_readiness.clear();
  apply(shared);
  EXPECT_TRUE(lease_rows().empty());
}

TEST_F(AboutPage, AClickReachesTheWindowsHandlerWithTheRowsRigAndGeneration) {
  std::vector<QStringList> raised;
  // The action receives all three values as text, the generation included, and the order in which
  // they are stored here is the order compared below.
  model_.about().install_rig_control_action([&](const QString& action, const QString& rig, const QString& generation) {
    raised.push_back({action, rig, generation});
  });
  model_.shell().set_profile_open(true);
  show("Control");
  apply(two_rigs());
  const std::vector<QQuickItem*> rows = lease_rows();
  ASSERT_EQ(rows.size(), 2u);
  for (const char* button : {"control rig", "renew rig", "stop rig"}) {
    QQuickItem* item = find_item(rows[1], QString::fromLatin1(button));
    ASSERT_NE(item, nullptr) << button;
    // invokeMethod runs the function whether or not the item is enabled, so a disabled button has
    // to hold back by itself for this test to pass.
    QMetaObject::invokeMethod(item, "activate");
  }
  // Rig 102 is only ready for control: Renew and Stop are disabled and raise nothing.
  ASSERT_EQ(raised.size(), 1u);
  // The button named "control rig" raises the action "acquire"; the item's name and the action's
  // name differ.
  EXPECT_EQ(raised[0], (QStringList{QStringLiteral("acquire"), QStringLiteral("102"), QStringLiteral("2")}));
  // Rig 101 is controlled, so the same kind of button that stayed silent on rig 102 raises its
  // action here.
  QMetaObject::invokeMethod(find_item(rows[0], QStringLiteral("stop rig")), "activate");
  ASSERT_EQ(raised.size(), 2u);
  EXPECT_EQ(raised[1], (QStringList{QStringLiteral("stop"), QStringLiteral("101"), QStringLiteral("4")}));
}

TEST_F(AboutPage, AssistiveTechnologyReadsEachSectionAsANamedGroup) {
  model_.shell().set_profile_open(true);
  apply(two_rigs());
  struct Case {
    const char* section;
    QString group;
    std::vector<QString> buttons;
  };
  // The tab texts are not the group names: the tab "App updates" opens the group "Application
  // updates".
  const std::vector<QString> tabs = {QStringLiteral("Rig control"), QStringLiteral("App updates"),
                                     QStringLiteral("Product information")};
  // The buttons are listed in row order. Renew and Stop of rig 102 are disabled but are still
  // expected, as assistive technology has to find them too.
  const Case cases[] = {
      {"Control", QStringLiteral("Rig control"),
       {QStringLiteral("Control rig 101"), QStringLiteral("Renew rig 101"), QStringLiteral("Stop rig 101"),
        QStringLiteral("Control rig 102"), QStringLiteral("Renew rig 102"), QStringLiteral("Stop rig 102")}},
      {"Updates", QStringLiteral("Application updates"), {QStringLiteral("Check for updates / Download latest")}},
      {"Product", QStringLiteral("Velmorant Brackenway"), {}},
  };
  for (const Case& c : cases) {
    show(c.section);
    std::vector<QString> groups;
    std::vector<QString> buttons;
    bool status_line = false;
    walk(QAccessible::queryAccessibleInterface(loaded_.window), [&](QAccessibleInterface* node) {
      const QString name = node->text(QAccessible::Name);
      if (node->role() == QAccessible::Grouping) groups.push_back(name);
      // Unnamed buttons are left out here; the next test is the one that fails on them.
      if (node->role() == QAccessible::Button && !name.isEmpty()) buttons.push_back(name);
      if (name == QStringLiteral("Rig control status: Stopped locally. Server release is pending verification "
                                 "in Activity.")) {
        status_line = true;
      }
    });
    // The walk covers the whole window, so equality also proves that the sections not shown have
    // left no group behind.
    EXPECT_EQ(groups, std::vector<QString>{c.group}) << c.section;
    // The About tabs come after the navigation, then the section's own buttons.
    std::vector<QString> expected = tabs;
    expected.insert(expected.end(), c.buttons.begin(), c.buttons.end());
    // Guards the subtraction below: with fewer names than expected the range would begin before
    // the start of the vector.
    ASSERT_GE(buttons.size(), expected.size()) << c.section;
    // Only the tail is compared, since the navigation buttons come first. For Control that is the
    // last nine names (three tabs and six rig buttons), for Updates four and for Product three.
    EXPECT_EQ(std::vector<QString>(buttons.end() - static_cast<std::ptrdiff_t>(expected.size()), buttons.end()),
              expected)
        << c.section;
    EXPECT_EQ(status_line, std::string(c.section) == "Control") << c.section;
  }
}

// The window-wide walk opens About on its first section only; the other two
// are read here with credentials planted in the Settings inputs before.
TEST_F(AboutPage, NoSectionNamesAButtonEmptyOrHoldsAPlantedSecret) {
  const QString planted = QStringLiteral("PLANTED-secret-3b81d0c4aa");
  model_.shell().set_profile_open(true);
  QCoreApplication::processEvents();
  // The inputs have to be found and filled before show() moves the window to About. The ASSERT
  // also stops the test when they are missing, as nothing would then have been planted.
  for (const char* name : {"api key", "api secret"}) {
    QQuickItem* field = find_item(loaded_.window->contentItem(), QString::fromLatin1(name));
    ASSERT_NE(field, nullptr) << name;
    field->setProperty("text", planted);
  }
  apply(two_rigs());
  for (const char* section : {"Control", "Updates", "Product"}) {
    show(section);
    int buttons = 0;
    walk(QAccessible::queryAccessibleInterface(loaded_.window), [&](QAccessibleInterface* node) {
      // Checked on each node and not just on buttons, because a secret could surface in a label or
      // a field as well.
      EXPECT_FALSE(bw::testing::holds(node, planted)) << section;
      if (node->role() != QAccessible::Button) return;
      ++buttons;
      EXPECT_FALSE(node->text(QAccessible::Name).isEmpty()) << section;
    });
    // Without a lower bound a walk that met no button at all would pass the name check unnoticed.
    EXPECT_GE(buttons, 3) << section << ": at least the three section tabs";
  }
}

// Fonts are pinned by the loader and the renderer is the software one, so
// the pictures are the same on every machine of the project.
TEST_F(AboutPage, SectionsMatchTheirGoldenScreenshots) {
  struct Case {
    const char* name;
    int width, height;
    bool compact;
    const char* section;
    // Chooses between an open profile with two rigs and a failed update text, and a closed profile
    // with no rigs and the neutral text.
    bool data;
  };
  const Case cases[] = {
      {"about-control-empty", 1100, 750, false, "Control", false},
      {"about-control-data", 1100, 750, false, "Control", true},
      {"about-control-compact", 800, 560, true, "Control", true},
      {"about-updates-failed", 800, 560, true, "Updates", true},
      {"about-product", 1100, 750, false, "Product", false},
  };
  // The cases share one window, so each sets all the state it varies. The last one, for instance,
  // must undo the compact layout and the rigs of the case before it.
  for (const Case& c : cases) {
    model_.shell().set_compact_layout(c.compact);
    model_.shell().set_profile_open(c.data);
    apply(c.data ? two_rigs() : SharedStatus{});
    model_.about().set_update_status_text(
        c.data ? QStringLiteral("The official Velmorant Brackenway download page could not be opened. Visit "
                                "https://www.example.com/brackenway/download in your browser.")
               : QStringLiteral("Use the official download page to check for the latest release."));
    model_.shell().set_status_text(QStringLiteral("Profile ready"));
    show(c.section);
    loaded_.window->resize(c.width, c.height);
    // Has to follow the resize, and ends the test on a timeout so that no half laid out picture is
    // compared or written as a golden.
    ASSERT_TRUE(bw::testing::wait_until_settled(loaded_.window, QSize(c.width, c.height))) << c.name;
    EXPECT_TRUE(bw::testing::matches_golden(loaded_.window->grabWindow(), BW_WIDGET_GOLDEN_DIR, c.name));
  }
}

}  // namespace
}  // namespace bw
