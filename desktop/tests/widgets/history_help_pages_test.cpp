// The History and Help pages inside the real window: the history view as
// the pump applies it, rows kept across keyed updates, the scroll offsets
// kept between visits, what assistive technology reads, and the pages'
// golden screenshots (UPDATE_GOLDENS=1 rewrites them).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "../accessible_walk.h"
#include "../golden_pixels.h"
#include "../item_lookup.h"
#include "../settled_window.h"
#include "../window_fixture.h"
#include "app/interfaces/no_profile_views.h"
#include "app/presentation/history_view.h"
#include "app/tests/presentation/history_fixture.h"
#include "desktop/startup/window_loader.h"
#include "desktop/view_models/history_rows.h"
#include "desktop/window_model.h"
#include "profile/price_journal/archive/sealed_byte_packing.h"

namespace bw {
namespace {

using bw::testing::find_item;
using bw::testing::find_all;
using bw::testing::walk;

HistoryRow row(std::string key, std::string rig, std::string title, std::string state, std::string detail,
               std::string completed) {
  return HistoryRow{std::move(key), "", std::move(rig), std::move(title), std::move(state), std::move(detail),
                    std::move(completed)};
}

// A profile with one row of each kind the lists show, both lists paged.
HistoryView sample_view() {
  HistoryView view;
  view.notice = "Local native journals are loaded. They are not MiningRigRentals past-rental history.";
  view.load_state = kHistoryLoaded;
  view.price_rows = {
      row("exec:1", "Rig 101", "Price change", "Applied", "0.00012 BTC per PH per day, was 0.00010 BTC.",
          "Completed Dec 19, 2026 4:05 PM local"),
      row("price:2", "", "Pricing response", "Response recorded", "Recommendation recorded; nothing was sent.", ""),
  };
  view.automation_rows = {row("auto:7", "", "Automatic pricing cycle", "Held",
                              "Local cycle outcome: market wait. A completed cycle is not proof that a provider "
                              "price settled.",
                              "Completed Dec 19, 2026 3:40 PM local")};
  view.review_rows = {row("review:r1", "Demo rig two \u00b7 Rig 102", "Signed pricing review", "Review",
                          "Candidate 0.00011 BTC. Within policy. Expires Dec 19, 2026 4:30 PM local.", "")};
  view.more_price = true;
  view.more_automation = true;
  return view;
}

class HistoryHelpPages : public bw::testing::ShownWindow {
 protected:
  QQuickItem* in(QQuickItem* from, const char* name) { return find_item(from, QString::fromLatin1(name)); }
  void apply(const HistoryView& view) {
    apply_history_view(model_, view, RatesReading{});
    QCoreApplication::processEvents();
  }
};

TEST_F(HistoryHelpPages, TheHistoryPageShowsTheAppliedViewAndKeepsRowsAcrossKeyedUpdates) {
  show("History");
  QQuickItem* history = page("History");
  ASSERT_NE(history, nullptr);
  model_.shell().set_profile_open(true);
  HistoryView view = sample_view();
  view.price_rows[0].state = "Not applied";
  apply(view);

  QQuickItem* prices = in(history, "price changes");
  std::vector<QQuickItem*> rows;
  find_all(prices, QStringLiteral("record row"), rows);
  ASSERT_EQ(rows.size(), 2u);
  QPointer<QQuickItem> first = rows[0];
  EXPECT_EQ(in(first, "row title")->property("text").toString(), QStringLiteral("Price change \u00b7 Not applied"));
  EXPECT_EQ(in(first, "row title")->property("color").value<QColor>(), QColor(0xee, 0xf4, 0xee));
  EXPECT_FALSE(in(rows[1], "row rig")->isVisible());
  EXPECT_FALSE(in(rows[1], "row subtext")->isVisible());
  // With rows the sentence does not exist at all: a hidden one would still
  // be read out above them.
  // (its deletion may still be queued, as the button's below).
  QQuickItem* sentence = in(prices, "empty text");
  EXPECT_TRUE(sentence == nullptr || (!sentence->isVisible() && sentence->parentItem() == nullptr));
  ASSERT_NE(in(prices, "load more"), nullptr);
  EXPECT_TRUE(in(prices, "load more")->isVisible());
  EXPECT_EQ(in(history, "history status")->property("text").toString(), QString::fromStdString(view.notice));

  // The same key with another status: the row stays and turns green.
  view.price_rows[0].state = "Applied";
  view.more_price = false;
  apply(view);
  rows.clear();
  find_all(prices, QStringLiteral("record row"), rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], first.data());
  EXPECT_EQ(in(first, "row title")->property("color").value<QColor>(), QColor(0xca, 0xf7, 0xaa));
  // The button is released with its flag (its deletion may still be queued).
  QQuickItem* more = in(prices, "load more");
  EXPECT_TRUE(more == nullptr || !more->isVisible());

  // A failed refresh keeps the rows and colours the status line.
  view.load_state = kHistoryRefreshFailed;
  view.notice = "Local history could not be refreshed. The last verified rows remain visible; no provider request was sent.";
  apply(view);
  EXPECT_EQ(in(history, "history status")->property("color").value<QColor>(), QColor(0xe9, 0xc9, 0x84));
  EXPECT_FALSE(first.isNull());

  // The last record gone: the sentence is back.
  view.price_rows.clear();
  apply(view);
  EXPECT_TRUE(in(prices, "empty text")->isVisible());
  EXPECT_EQ(in(prices, "empty text")->property("text").toString(),
            QStringLiteral("No completed native price operations are recorded in this local profile."));
}

TEST_F(HistoryHelpPages, EachPageReopensAtTheOffsetItWasLeftAt) {
  model_.shell().set_profile_open(true);
  apply(sample_view());
  loaded_.window->resize(900, 500);
  for (const char* tab : {"History", "Help"}) {
    show(tab);
    QQuickItem* scrolled = page(tab);
    ASSERT_NE(scrolled, nullptr) << tab;
    ASSERT_GT(scrolled->property("contentHeight").toDouble(), scrolled->height() + 120) << tab;
    // The texts wrap at the page's width: nothing to scroll sideways.
    EXPECT_EQ(scrolled->property("contentWidth").toDouble(), scrolled->width()) << tab;
    // Near the end of the page: while a page created again lays itself out,
    // its content is briefly shorter, and that must not cut the offset.
    const double end = std::floor(scrolled->property("contentHeight").toDouble() - scrolled->height()) - 10;
    scrolled->setProperty("contentY", end);
    show("Market");
    EXPECT_EQ(page(tab), nullptr);
    show(tab);
    // The clamp ticks settle within a few frames; the offset must stay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page(tab)->property("restoring").toBool(); })) << tab;
    EXPECT_EQ(page(tab)->property("contentY").toDouble(), end) << tab;
    EXPECT_EQ(page(tab)->property("contentX").toDouble(), 0.0) << tab;
    EXPECT_EQ(std::string(tab) == "History" ? model_.history().history_scroll_y() : model_.help().help_scroll_y(), -end)
        << tab;
  }
}

// A refresh or save that rebuilds the lists shows them shorter for a moment
// (the rows go, then come back): the page must not stay where that moment
// pulled it, at the first visit or after a tab switch.
TEST_F(HistoryHelpPages, ARebuildThatShortensTheListsForAMomentKeepsTheOffset) {
  model_.shell().set_profile_open(true);
  const HistoryView full = sample_view();
  HistoryView rebuilding = full;
  rebuilding.price_rows.clear();
  rebuilding.automation_rows.clear();
  rebuilding.review_rows.clear();
  apply(full);
  loaded_.window->resize(900, 500);
  for (const bool after_tab_switch : {false, true}) {
    show("History");
    ASSERT_TRUE(bw::testing::wait_until_settled(loaded_.window, loaded_.window->size()));
    if (after_tab_switch) {
      show("Help");
      show("History");
      ASSERT_TRUE(QTest::qWaitFor([&] { return !page("History")->property("restoring").toBool(); }));
    }
    QQuickItem* scrolled = page("History");
    const double end = std::floor(scrolled->property("contentHeight").toDouble() - scrolled->height()) - 10;
    ASSERT_GT(end, 100);
    scrolled->setProperty("contentY", end);
    apply(rebuilding);
    ASSERT_TRUE(bw::testing::wait_until_settled(loaded_.window, loaded_.window->size()));
    EXPECT_LT(scrolled->property("contentY").toDouble(), end) << "the shorter lists pull the view in";
    apply(full);
    ASSERT_TRUE(bw::testing::wait_until_settled(loaded_.window, loaded_.window->size()));
    EXPECT_EQ(scrolled->property("contentY").toDouble(), end) << after_tab_switch;
    EXPECT_EQ(model_.history().history_scroll_y(), -end) << after_tab_switch;
  }
}

TEST_F(HistoryHelpPages, AssistiveTechnologyReadsTheCardsByTheirHeadings) {
  struct Case {
    const char* tab;
    std::vector<QString> groups;
  };
  const Case cases[] = {
      {"History", {"Local operation history", "Price changes", "Automation", "Reviews"}},
      {"Help",
       {"1. Profile, accounts, and API keys", "2. Observe and price", "3. Save and enable automatic pricing",
        "4. Status and troubleshooting"}},
  };
  for (const Case& c : cases) {
    show(c.tab);
    std::vector<QString> groups;
    bool description = false;
    walk(QAccessible::queryAccessibleInterface(loaded_.window), [&](QAccessibleInterface* node) {
      if (node->role() == QAccessible::Grouping) groups.push_back(node->text(QAccessible::Name));
      if (node->text(QAccessible::Name) == QStringLiteral("Local app journal, not MiningRigRentals past rental history.")) {
        description = true;
      }
    });
    EXPECT_EQ(groups, c.groups) << c.tab;
    EXPECT_EQ(description, std::string(c.tab) == "History") << c.tab;
  }
}

// A list with rows reads out its rows, never the sentence that stands for
// none; the sentence comes back with the last row gone.
TEST_F(HistoryHelpPages, AssistiveTechnologyNeverReadsTheEmptySentenceBesideRows) {
  model_.shell().set_profile_open(true);
  const QString none = QStringLiteral("No completed native price operations are recorded in this local profile.");
  const auto reads_none = [&] {
    bool found = false;
    walk(QAccessible::queryAccessibleInterface(loaded_.window), [&](QAccessibleInterface* node) {
      if (node->text(QAccessible::Name) == none) found = true;
    });
    return found;
  };
  show("History");
  EXPECT_TRUE(reads_none());
  HistoryView view = sample_view();
  apply(view);
  EXPECT_FALSE(reads_none());
  view.price_rows.clear();
  apply(view);
  EXPECT_TRUE(reads_none());
}

// Fonts are pinned by the loader and the renderer is the software one, so
// the pictures are the same on every machine of the project; a small
// tolerance absorbs antialiasing noise.
TEST_F(HistoryHelpPages, PagesMatchTheirGoldenScreenshots) {
  struct Case {
    const char* name;
    int width, height;
    bool compact;
    const char* tab;
    bool data;
  };
  const Case cases[] = {
      {"history-empty", 1100, 750, false, "History", false},
      {"history-data", 1100, 750, false, "History", true},
      {"history-compact", 800, 560, true, "History", true},
      {"help", 1100, 750, false, "Help", false},
      {"help-compact", 800, 560, true, "Help", false},
  };
  for (const Case& c : cases) {
    model_.shell().set_compact_layout(c.compact);
    model_.shell().set_profile_open(c.data);
    apply(c.data ? sample_view() : HistoryView{});
    if (!c.data)
      model_.history().set_activity_status_text(
          QStringLiteral("Open a local profile to view its native history and current activity."));
    model_.shell().set_status_text(QStringLiteral("Profile ready"));
    show(c.tab);
    loaded_.window->resize(c.width, c.height);
    ASSERT_TRUE(bw::testing::wait_until_settled(loaded_.window, QSize(c.width, c.height))) << c.name;
    EXPECT_TRUE(bw::testing::matches_golden(loaded_.window->grabWindow(), BW_WIDGET_GOLDEN_DIR, c.name));
  }
}

// The lists as the worker builds them from a profile and the window shows
// them once History is clicked: newest first in every list, a plain outcome,
// who made each change, and a time on every row.
TEST_F(HistoryHelpPages, TheListsAsAnOwnerReadsThemAfterClickingHistory) {
  testing_history::MemoryHistorySource source;
  source.automation = {{1, "c-1", CycleOutcome::Held, 1'700'000'000, "cycle_shared_rate_partial"},
                       {2, "c-2", CycleOutcome::Applied, 1'700'000'600, "cycle_shared_rate_settled"}};
  const PreparedPriceChange change{"BTC", "0.0001", "0.000102"};
  source.executions = {
      {"ex-new", "101", change, ExecutionPhase::Terminal, LatestJournalEntry::TerminalApplied, 1'700'000'700},
      {"ex-old", "102", change, ExecutionPhase::Terminal, LatestJournalEntry::TerminalApplied, 1'700'000'100}};
  source.automatic_ids = {"ex-old"};
  PricingRow exchange = testing_history::pricing_row("req-1", "pricing_recommend", "101", "BTC",
                                                     "velmorant.brackenway.pricing/v1");
  exchange.pending.request["issued_at"] = 1'700'000'650;
  source.completed = {exchange};
  HistoryState state = build_no_profile_history_view();
  SharedStatus shared;
  shared.named_rigs = {{"101", "Demo rig one", ""}};
  refresh_history_view(state, source, "/data/profile", 1, shared, PricingView{}, KnownRigList{});
  model_.shell().set_profile_open(true);
  apply_history_view(model_, state.published, RatesReading{});
  QCoreApplication::processEvents();

  QQuickItem* tab = find_item(loaded_.window->contentItem(), QStringLiteral("tab History"));
  ASSERT_NE(tab, nullptr);
  QTest::mouseClick(loaded_.window, Qt::LeftButton, Qt::NoModifier,
                    tab->mapToScene(QPointF(tab->width() / 2, tab->height() / 2)).toPoint());
  QCoreApplication::processEvents();
  QQuickItem* history = page("History");
  ASSERT_NE(history, nullptr);
  auto texts = [&](const char* list, const char* line) {
    std::vector<QQuickItem*> rows;
    find_all(in(history, list), QStringLiteral("record row"), rows);
    std::vector<QString> out;
    for (QQuickItem* r : rows) out.push_back(in(r, line)->property("text").toString());
    return out;
  };
  const auto cycles = texts("automation", "row detail");
  ASSERT_EQ(cycles.size(), 2u);
  EXPECT_TRUE(cycles[0].contains(QStringLiteral("the shared rate settled for every rig"))) << cycles[0].toStdString();
  EXPECT_TRUE(cycles[1].contains(QStringLiteral("the others wait for a fresh recommendation")));
  const auto details = texts("price changes", "row detail");
  ASSERT_EQ(details.size(), 3u);
  // The amounts carry their display-currency estimates beside them.
  EXPECT_TRUE(details[0].startsWith(QStringLiteral("Manual Apply: 0.0001 BTC"))) << details[0].toStdString();
  EXPECT_TRUE(details[1].startsWith(QStringLiteral("Automatic pricing: 0.0001 BTC"))) << details[1].toStdString();
  const auto rigs = texts("price changes", "row rig");
  EXPECT_EQ(rigs[0], QStringLiteral("Demo rig one \u00b7 Rig 101"));
  for (const QString& time : texts("price changes", "row subtext")) EXPECT_FALSE(time.isEmpty());
  for (const QString& time : texts("automation", "row subtext")) EXPECT_FALSE(time.isEmpty());
  EXPECT_TRUE(texts("price changes", "row subtext")[2].startsWith(QStringLiteral("Requested ")));
}

}  // namespace
}  // namespace bw
