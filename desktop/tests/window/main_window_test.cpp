// The real main window, loaded offscreen with a window model: the frame at
// start, navigation between pages, the status line and the accessibility of
// the frame.
#include <gtest/gtest.h>

#include <QIcon>
#include <QAccessible>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>
#include <QTest>
#include <QtGlobal>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "desktop/startup/window_loader.h"
#include "desktop/window_model.h"
#include "../accessible_walk.h"
#include "../golden_pixels.h"
#include "../item_lookup.h"
#include "../window_fixture.h"

namespace bw {
namespace {

using bw::testing::find_item;
using bw::testing::walk;

// The base class supplies loaded_, model_ and page(). GoogleTest builds a new fixture object for
// every TEST_F, so tab, layout or status changes made through model_ in one test are not carried
// over in the fixture to the next.
class MainWindowTest : public bw::testing::ShownWindow {
 protected:
  // Searches again from the window's root item on every call, so no pointer is cached across a
  // page change that destroys the old items.
  QQuickItem* item(const char* name) { return find_item(loaded_.window->contentItem(), QString::fromLatin1(name)); }

  // The press goes through the window at the item's centre in scene coordinates, so Qt's own hit
  // testing decides who receives it; an item lying on top would take the click. The ASSERT returns
  // from click only: a calling test carries on after a missing item, with the failure recorded.
  void click(const char* name) {
    QQuickItem* target = item(name);
    ASSERT_NE(target, nullptr) << name;
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(loaded_.window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
};

TEST_F(MainWindowTest, OpensOnTheSettingsPageWithTheStartTexts) {
  EXPECT_EQ(loaded_.window->title(), QStringLiteral("Velmorant Brackenway"));
  // The golden pictures below are compared pixel by pixel, so they rely on the software renderer
  // being the one in use.
  EXPECT_EQ(loaded_.window->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
  EXPECT_NE(page("Settings"), nullptr);
  // Pages exist only while selected. Finding one of these here would mean it was built before
  // anyone opened it.
  for (const char* other : {"Overview", "Activity", "Market", "Pricing", "History", "Help", "About"}) {
    EXPECT_EQ(page(other), nullptr) << other;
  }
  EXPECT_EQ(item("breadcrumb")->property("text").toString(), QStringLiteral("BRACKENWAY / Settings"));
  EXPECT_EQ(item("title")->property("text").toString(), QStringLiteral("Settings"));
  EXPECT_EQ(item("status line")->property("text").toString(), QStringLiteral("Opening local profile\u2026"));
  EXPECT_TRUE(item("tab Settings")->property("selected").toBool());
}

TEST_F(MainWindowTest, ClickingATabReleasesTheOldPageAndCreatesTheNew) {
  click("tab Market");
  EXPECT_EQ(model_.shell().selected_tab(), QStringLiteral("Market"));
  // Checked with no extra wait, so the swap must be finished by the time the click returns.
  EXPECT_EQ(page("Settings"), nullptr);
  EXPECT_NE(page("Market"), nullptr);
  EXPECT_EQ(item("title")->property("text").toString(), QStringLiteral("Market"));
  EXPECT_FALSE(item("tab Settings")->property("selected").toBool());
}

TEST_F(MainWindowTest, KeyboardActivatesTheFocusedTab) {
  QQuickItem* tab = item("tab Help");
  ASSERT_NE(tab, nullptr);
  tab->forceActiveFocus();
  for (const auto key : {Qt::Key_Space, Qt::Key_Return}) {
    // Going back to Settings before each key makes every press do the selecting itself; otherwise
    // Return would pass on the result left by Space. The focus has to stay on the Help tab while
    // the selection moves away.
    model_.shell().set_selected_tab(QStringLiteral("Settings"));
    QTest::keyClick(loaded_.window, key);
    EXPECT_EQ(model_.shell().selected_tab(), QStringLiteral("Help")) << key;
  }
  model_.shell().set_selected_tab(QStringLiteral("Settings"));
  // The focus is still on Help, so this shows that an ordinary letter does not activate a tab.
  QTest::keyClick(loaded_.window, Qt::Key_A);
  EXPECT_EQ(model_.shell().selected_tab(), QStringLiteral("Settings"));
}

TEST_F(MainWindowTest, RentalsHasItsOwnPage) {
  click("tab Overview");
  QPointer<QObject> overview = page("Overview");
  ASSERT_NE(overview, nullptr);
  click("tab Rentals");
  EXPECT_EQ(page("Overview"), nullptr);
  EXPECT_NE(page("Rentals"), nullptr);
  EXPECT_EQ(item("title")->property("text").toString(), QStringLiteral("Rentals"));
  click("tab Activity");
  EXPECT_EQ(page("Rentals"), nullptr);
}

TEST_F(MainWindowTest, UnknownTabShowsNoPageButKeepsTheFrame) {
  // The setter is given a name that matches no page. The Settings page shown until now must go
  // too, rather than stay up under a selection it does not belong to.
  model_.shell().set_selected_tab(QStringLiteral("Nowhere"));
  for (const char* tab : {"Settings", "Overview", "Activity", "Market", "Pricing", "History", "Help", "About"}) {
    EXPECT_EQ(page(tab), nullptr) << tab;
  }
  EXPECT_NE(item("status line"), nullptr);
  EXPECT_NE(item("sidebar"), nullptr);
  EXPECT_FALSE(item("page cell")->isVisible());  // the status line follows the subtitle
}

TEST_F(MainWindowTest, StatusLineShowsProgressWhileTheWorkerIsBusy) {
  model_.shell().set_status_text(QStringLiteral("Profile open."));
  model_.shell().set_worker_busy(true);
  // Busy hides the stored status at once; with no progress text set yet, a general sentence stands
  // in.
  EXPECT_EQ(item("status line")->property("text").toString(), QStringLiteral("Working on your local profile\u2026"));
  model_.shell().set_progress_text(QStringLiteral("Saving credentials\u2026"));
  EXPECT_EQ(item("status line")->property("text").toString(), QStringLiteral("Saving credentials\u2026"));
  // A press the gate refused meanwhile says so beside the progress.
  model_.shell().set_busy_refusal_text(QStringLiteral("Wait for the current local operation to finish."));
  EXPECT_EQ(item("status line")->property("text").toString(),
            QStringLiteral("Wait for the current local operation to finish. Saving credentials\u2026"));
  // The test clears neither the progress text nor the refusal. Going idle is enough to bring back
  // the status stored before the work began.
  model_.shell().set_worker_busy(false);
  EXPECT_EQ(item("status line")->property("text").toString(), QStringLiteral("Profile open."));
}

TEST_F(MainWindowTest, OutsideTextIsShownAsPlainText) {
  // Markup is used because Text's default format detects it: the tags would be rendered and the
  // image requested. As plain text the string appears exactly as stored.
  model_.shell().set_status_text(QStringLiteral("<b>rig</b><img src=\"https://example.test/x.png\">"));
  QQuickItem* status = item("status line");
  EXPECT_EQ(status->property("textFormat").toInt(), 0);  // Text.PlainText
  EXPECT_EQ(status->property("text").toString(), model_.shell().status_text());
}

TEST_F(MainWindowTest, TheBrandShowsTheLogoAtItsFixedSize) {
  QQuickItem* logo = item("logo");
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->property("status").toInt(), 1);  // Image.Ready: the resource is in the module
  EXPECT_EQ(logo->width(), 36);
  EXPECT_EQ(logo->height(), 36);
  EXPECT_FALSE(QIcon(QString::fromLatin1(kProductLogoResource)).isNull());
}

TEST_F(MainWindowTest, CompactLayoutNarrowsTheSidebar) {
  EXPECT_EQ(item("sidebar")->width(), 238);
  // The width is read straight after the setter, so it must change at once; a sidebar animated
  // from 238 to 180 would fail here.
  model_.shell().set_compact_layout(true);
  EXPECT_EQ(item("sidebar")->width(), 180);
}

TEST_F(MainWindowTest, DisplayCurrencyChoiceRaisesTheCallbackAndShowsTheModelsValue) {
  std::vector<QString> raised;
  model_.shell().install_display_currency_changed([&](const QString& code) { raised.push_back(code); });
  QQuickItem* choice = item("display currency");
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(choice->property("currentText").toString(), QStringLiteral("USD \u00b7 US dollar ($)"));
  EXPECT_FALSE(choice->isEnabled());  // no profile open yet
  model_.shell().set_display_currency(QStringLiteral("GBP"));
  EXPECT_EQ(choice->property("currentText").toString(), QStringLiteral("GBP \u00b7 British pound (\u00a3)"));
  // Codes are matched by exact case, and one that matches no row falls back to the US dollar.
  // Starting from GBP makes the fallback visible.
  model_.shell().set_display_currency(QStringLiteral("gbp"));
  EXPECT_EQ(choice->property("currentText").toString(), QStringLiteral("USD \u00b7 US dollar ($)"));
  model_.shell().set_profile_open(true);
  EXPECT_TRUE(choice->isEnabled());
  // Off while its own save runs; another command leaves it to the gate.
  model_.shell().set_worker_busy(true);
  model_.shell().set_running_command(QStringLiteral("review"));
  EXPECT_TRUE(choice->isEnabled());
  model_.shell().set_running_command(QStringLiteral("display-currency"));
  EXPECT_FALSE(choice->isEnabled());
  // Emits the signal directly, so the choice being disabled does not matter. Row 1 is EUR, and the
  // single entry in raised also proves that the model changes above did not raise the callback.
  QMetaObject::invokeMethod(choice, "activated", Q_ARG(int, 1));
  EXPECT_EQ(raised, std::vector<QString>{QStringLiteral("EUR")});
}

// The frame in its canonical states, against the committed pictures
// (UPDATE_GOLDENS=1 rewrites them). Fonts are pinned by the loader, so the
// software renderer draws the same pixels on every machine of the project;
// a small tolerance absorbs antialiasing noise.
TEST_F(MainWindowTest, FrameMatchesItsGoldenScreenshots) {
  struct Case {
    const char* name;
    int width, height;
    bool compact;
    const char* tab;
  };
  for (const auto& c : {Case{"frame-normal", 1100, 750, false, "Settings"},
                        Case{"frame-compact", 800, 500, true, "Market"}}) {
    model_.shell().set_compact_layout(c.compact);
    model_.shell().set_selected_tab(QString::fromLatin1(c.tab));
    loaded_.window->resize(c.width, c.height);
    // Lets the resize and the new page reach the scene before the grab.
    QCoreApplication::processEvents();
    EXPECT_TRUE(bw::testing::matches_golden(loaded_.window->grabWindow(), BW_GOLDEN_DIR, c.name));
  }
}

// The open currency list is drawn in the window's colours.
TEST_F(MainWindowTest, OpenCurrencyListMatchesItsGoldenScreenshot) {
  // The choice is disabled until a profile is open, and the picture should show it enabled.
  model_.shell().set_profile_open(true);
  model_.shell().set_selected_tab(QStringLiteral("Settings"));
  loaded_.window->resize(1100, 750);
  QQuickItem* choice = item("display currency");
  ASSERT_NE(choice, nullptr);
  QObject* popup = choice->property("popup").value<QObject*>();
  ASSERT_NE(popup, nullptr);
  QMetaObject::invokeMethod(popup, "open");
  // A popup counts as opened only when its enter transition has ended, so the grab cannot catch it
  // half drawn.
  ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }));
  EXPECT_TRUE(bw::testing::matches_golden(loaded_.window->grabWindow(), BW_GOLDEN_DIR, "frame-currency-open"));
}

// Each page binds its typed page models when it is made: a model of another
// type is a QML warning at load and leaves the page without it.
TEST_F(MainWindowTest, EveryPageIsMadeWithItsModelsAndNoQmlWarning) {
  // A Qt message handler is a plain function pointer, so the lambda cannot capture; it reaches the
  // local list through this static pointer instead.
  static std::vector<std::string>* warnings = nullptr;
  std::vector<std::string> seen;
  warnings = &seen;
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg) warnings->push_back(text.toStdString());
  });
  // Settings comes last: the window opens on it, and it is made again.
  for (const char* tab : {"Overview", "Market", "Rentals", "Pricing", "History", "Activity", "Help", "About", "Settings"}) {
    // A failed lookup inside click does not leave this test, so the handler is still restored
    // below.
    click((std::string("tab ") + tab).c_str());
    EXPECT_NE(page(tab), nullptr) << tab;
  }
  // Restored before the pointer is cleared, because a message arriving in between would be pushed
  // through null.
  qInstallMessageHandler(previous);
  warnings = nullptr;
  // Comparing with an empty list, rather than testing for emptiness, prints the collected messages
  // on failure.
  EXPECT_EQ(seen, std::vector<std::string>{});
}

TEST_F(MainWindowTest, EveryButtonOfTheFrameHasAName) {
  int buttons = 0;
  walk(QAccessible::queryAccessibleInterface(loaded_.window), [&](QAccessibleInterface* node) {
    if (node->role() != QAccessible::Button) return;
    ++buttons;
    EXPECT_FALSE(node->text(QAccessible::Name).isEmpty());
  });
  // The exact count keeps the name check from passing on a walk that met no buttons. It holds for
  // the start page, Settings, and changes with any button added there or in the frame.
  EXPECT_EQ(buttons, 16);  // the nine tabs, the two Settings tabs and the API section's five
}

}  // namespace
}  // namespace bw
