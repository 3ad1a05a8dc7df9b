// The Market page inside the real window: the listing and summary models as
// the workspace installs them, the choices reaching the window's handlers,
// what assistive technology reads, and the golden screenshots
// (UPDATE_GOLDENS=1 rewrites them).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <vector>

#include "desktop/startup/window_loader.h"
#include "desktop/view_models/market_rows.h"
#include "desktop/window_model.h"
#include "../accessible_walk.h"
#include "../golden_pixels.h"
#include "../item_lookup.h"
#include "../settled_window.h"
#include "../window_fixture.h"

namespace bw {
namespace {

using bw::testing::find_item;
using bw::testing::walk;

// Rows written by hand go into the window's model, and the tests read the result back from the
// loaded Market page through its handlers, its accessible tree and its pixels. The fixture's fill
// builds and installs the listing and summary models, show opens the page, and the tests then find
// buttons and lists by name. Filling comes before showing in each test, so the page opens on the
// data under test. Handlers that record a choice are installed after that, which leaves just the
// test's own presses in the recorded lists.
MarketListingRow market_row(const char* id, const char* name, bool refresh_pending) {
  MarketListingRow row;
  row.observation_age = QStringLiteral("Public observation \u00b7 observed 42s ago");
  row.availability = QStringLiteral("Public listing available");
  row.currency = QStringLiteral("BTC");
  row.display_estimate = QStringLiteral("\u2248 $1.20 per PH per day");
  row.advertised_hashrate = QStringLiteral("120 TH/s");
  row.row_key = QStringLiteral("BTC:") + QString::fromLatin1(id);
  row.speeds = QStringLiteral("5m 118 TH/s \u00b7 15m 119 TH/s \u00b7 30m 120 TH/s");
  row.price = QStringLiteral("0.00012");
  row.price_unit = QStringLiteral("PH");
  row.rig_name = QString::fromUtf8(name);
  row.rig_label = QString::fromStdString(rig_display_name(name, id));
  row.rig_id = QString::fromLatin1(id);
  row.rental_hours = QStringLiteral("3\u201372 h");
  row.refresh_pending = refresh_pending;
  return row;
}

class MarketPageTest : public bw::testing::ShownWindow {
 protected:
  QQuickItem* page() { return ShownWindow::page("Market"); }
  void show() { ShownWindow::show("Market"); }
  // With data the profile is open and there are three listings and one summary; without it the
  // profile is closed and both row models stay empty. Each call builds new models, so rows from an
  // earlier call do not carry over into what the page is given.
  void fill(bool data) {
    model_.shell().set_profile_open(data);
    auto* listings = new MarketListingRowModel(&model_);
    auto* summaries = new MarketSummaryRowModel(&model_);
    if (data) {
      // A listing name is outside text: markup in it stays literal.
      listings->patch_in_place({market_row("101", "<b>North</b> rack", false), market_row("102", "South rack", true),
                                market_row("103", "East rack", false)});
      MarketSummaryRow summary;
      summary.observation_age = QStringLiteral("Public observation \u00b7 observed 5s ago");
      summary.currency = QStringLiteral("BTC");
      summary.summary = QStringLiteral("3 listings \u00b7 median 0.00012 BTC / PH / day");
      summaries->patch_in_place({summary});
      model_.market().set_market_feed_status(QStringLiteral("Public market feed is live."));
      model_.market().set_market_connections_text(QStringLiteral("2 active connections"));
    } else {
      model_.market().set_market_feed_status(QStringLiteral("Public market feed is disabled."));
      model_.market().set_market_connections_text(QStringLiteral("No active connections"));
    }
    // Installed after their rows are in, so the page receives filled models. The case without data
    // installs its empty models too, which replaces any set before.
    model_.market().set_visible_market_rows(listings);
    model_.market().set_visible_market_summary_rows(summaries);
    QCoreApplication::processEvents();
  }

};

TEST_F(MarketPageTest, ChoicesReachTheWindowsHandlers) {
  fill(true);
  show();
  ASSERT_NE(page(), nullptr);
  std::vector<QString> currencies;
  std::vector<int> counts;
  // The handlers hold references to the local vectors above, so no choice may be triggered after
  // this test body returns.
  model_.market().install_market_display_currency_changed([&](const QString& code) { currencies.push_back(code); });
  model_.market().install_public_connections_chosen([&](int count) { counts.push_back(count); });
  for (const char* name : {"currency DOGE", "connections Auto", "connections 6"}) {
    QQuickItem* button = find_item(page(), QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    // Raises the button's signal by name with no mouse event, so the result does not depend on
    // where the button lies or whether the page is scrolled to it.
    QMetaObject::invokeMethod(button, "clicked");
  }
  EXPECT_EQ(currencies, std::vector<QString>{QStringLiteral("DOGE")});
  // Auto arrives as 0 and a numbered choice as its own number. Comparing whole lists also fails on
  // a choice reported twice or to the wrong handler.
  EXPECT_EQ(counts, (std::vector<int>{0, 6}));
  ASSERT_NE(find_item(page(), QStringLiteral("listing list")), nullptr);
  EXPECT_TRUE(find_item(page(), QStringLiteral("listing list"))->isVisible());
}

// The card, and its two choices: each choice a radio button (the chosen
// one checked), the connection counts in a group named for them.
TEST_F(MarketPageTest, AssistiveTechnologyReadsTheCardAndItsChoices) {
  fill(true);
  model_.market().set_public_connections_choice(3);
  show();
  std::vector<QString> groups;
  bool btc = false;
  QAccessibleInterface* connections = nullptr;
  walk(QAccessible::queryAccessibleInterface(loaded_.window), [&](QAccessibleInterface* node) {
    const QString name = node->text(QAccessible::Name);
    if (node->role() == QAccessible::Grouping) groups.push_back(name);
    if (node->role() == QAccessible::Grouping && name == QStringLiteral("HTTP connections")) connections = node;
    // The selection must be told twice, in the spoken name and in the checked state; a button with
    // one of the two does not count.
    if (node->role() == QAccessible::RadioButton && name == QStringLiteral("Market currency BTC, Selected") &&
        node->state().checked) {
      btc = true;
    }
  });
  // The walk starts at the window, so this allows exactly two groups in the whole window, in the
  // order the walk meets them.
  EXPECT_EQ(groups, (std::vector<QString>{QStringLiteral("Public market"), QStringLiteral("HTTP connections")}));
  EXPECT_TRUE(btc);
  ASSERT_NE(connections, nullptr);
  std::vector<QString> choices;
  std::vector<QString> checked;
  // Walking from the group instead of the window keeps the currency radio buttons out of both
  // lists.
  walk(connections, [&](QAccessibleInterface* node) {
    if (node->role() != QAccessible::RadioButton) return;
    choices.push_back(node->text(QAccessible::Name));
    if (node->state().checked) checked.push_back(node->text(QAccessible::Name));
  });
  EXPECT_EQ(choices, (std::vector<QString>{QStringLiteral("Auto"), QStringLiteral("1"), QStringLiteral("2"),
                                           QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5"),
                                           QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")}));
  // Exactly one button may be checked, and it is the 3 set on the model before the page was shown.
  EXPECT_EQ(checked, std::vector<QString>{QStringLiteral("3")});

  // A screen reader chooses by the first action a choice offers.
  std::vector<int> counts;
  model_.market().install_public_connections_chosen([&](int count) { counts.push_back(count); });
  QAccessibleInterface* six = QAccessible::queryAccessibleInterface(find_item(page(), QStringLiteral("connections 6")));
  ASSERT_NE(six, nullptr);
  ASSERT_NE(six->actionInterface(), nullptr);
  const QStringList actions = six->actionInterface()->actionNames();
  ASSERT_FALSE(actions.isEmpty());
  // The handler must hear 6 once, although the model was set to 3 and no pointer was involved.
  six->actionInterface()->doAction(actions.front());
  EXPECT_EQ(counts, std::vector<int>{6}) << actions.join(QStringLiteral(", ")).toStdString();
}

TEST_F(MarketPageTest, MatchesItsGoldenScreenshots) {
  struct Case {
    const char* name;
    int width, height;
    bool compact;
    bool data;
  };
  const Case cases[] = {
      {"market-empty", 1100, 750, false, false},
      {"market-data", 1100, 1100, false, true},
      {"market-compact", 800, 560, true, true},
  };
  // One window and one model serve all the cases, so each pass sets again whatever its picture
  // depends on: layout, rows, status text and size. A new case that needs another property must
  // set it on each pass as well.
  for (const Case& c : cases) {
    model_.shell().set_compact_layout(c.compact);
    fill(c.data);
    model_.shell().set_status_text(QStringLiteral("Profile ready"));
    show();
    loaded_.window->resize(c.width, c.height);
    // Grabbing before the window has settled could catch the previous size, for example 750 high
    // when market-data asks for 1100. A window that does not settle ends the test, while a picture
    // that differs still lets the later cases run.
    ASSERT_TRUE(bw::testing::wait_until_settled(loaded_.window, QSize(c.width, c.height))) << c.name;
    EXPECT_TRUE(bw::testing::matches_golden(loaded_.window->grabWindow(), BW_WIDGET_GOLDEN_DIR, c.name));
  }
}

}  // namespace
}  // namespace bw
