// The Rentals page and the layout at 900 x 600 inside the real window: the
// data comes the way the workspace builds it from the worker's views, and
// the test reaches every fact by clicking and scrolling as an owner would.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <vector>

#include "desktop/view_models/live_rig_fields.h"
#include "desktop/view_models/market_rows.h"
#include "desktop/window_model.h"
#include "owned_rig.h"
#include "../item_lookup.h"
#include "../settled_window.h"
#include "../window_fixture.h"

namespace bw {
namespace {

using bw::testing::find_all;
using bw::testing::find_item;

// Feeds rigs and public listings through the workspace's own row builders into the window's model,
// then clicks and scrolls the real window and checks which rows show, in what order and where they
// lie. Data is built before or after the resize, but before the tab that shows it is opened.
// Checks on places need a settled window, so small_window() comes first and a further wait follows
// a change of page. Places are compared in the coordinates of the scene or of the page, as the
// items have different parents.
PublicListing rental_listing(std::string id, std::string rig, std::string name) {
  PublicListingBody body;
  body.rig_id = std::move(rig);
  body.name = std::move(name);
  body.advertised = {"100", 4};
  body.speeds = {PublicHashRate{"101.2", 4}, PublicHashRate{"99.8", 4}, PublicHashRate{"100.4", 4}};
  body.price = "0.0001";
  body.price_unit = 4;
  body.min_hours = 3;
  body.max_hours = 24;
  body.available = true;
  // The listing test reads its data at 1042, which is 42 after this and before stale_at, so the
  // listings are not yet past their limit.
  body.observed_at = 1000;
  body.stale_at = 1300;
  return PublicListing{std::move(id), 0, body};
}

class RentalsAndLayout : public bw::testing::ShownWindow {
 protected:
  QQuickItem* item(const char* name) { return find_item(loaded_.window->contentItem(), QString::fromLatin1(name)); }
  // Clicks the point and not the item: the press goes to whatever lies on top at the centre, so a
  // target that is covered or scrolled away does not get it. An item 100 by 40 at (10, 200) is
  // clicked at (60, 220). Events are handled before the return, so the caller sees the result at
  // once.
  void click(QQuickItem* target) {
    ASSERT_NE(target, nullptr);
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(loaded_.window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QCoreApplication::processEvents();
  }
  void click(const char* name) { click(item(name)); }
  void small_window() {
    loaded_.window->resize(900, 600);
    ASSERT_TRUE(bw::testing::wait_until_settled(loaded_.window, QSize(900, 600)));
  }
  // The rigs as the owner read gives them: 102 idle, 101 with its rental.
  void owner_read() {
    KnownRigList known;
    known.account = "owner-77";
    KnownRig idle = bw::testing::owned_rig("102", "Demo rig two");
    KnownRig rented = bw::testing::owned_rig("101", "Demo rig one");
    rented.rented = true;
    // The times span the 12 hours given as the length: from 20:00 on one day to 08:00 on the next.
    rented.rental = KnownRigRental{"R-9", "2026-12-28 20:00:00", "2026-12-29 08:00:00", "12", "0", "7.5"};
    // The idle rig is put first on purpose for the order check: with the rented one first, a page
    // that kept the order it was given would pass too.
    known.rigs = {idle, rented};
    build_live_rig_fields(model_, known, RatesReading{});
    QCoreApplication::processEvents();
  }
  // The visible rows of `name` in the page, top to bottom.
  std::vector<QQuickItem*> shown(QQuickItem* page, const char* name) {
    std::vector<QQuickItem*> all, visible;
    find_all(page, QString::fromLatin1(name), all);
    for (QQuickItem* row : all) {
      // isVisible() also counts hidden parents, so rows in a hidden section drop out. A row that
      // is merely scrolled out of sight still counts as visible.
      if (row->isVisible()) visible.push_back(row);
    }
    return visible;
  }
};

TEST_F(RentalsAndLayout, RentalsListsTheRunningRentalFirstThenTheIdleRigs) {
  owner_read();
  click("tab Rentals");
  QQuickItem* rentals = page("Rentals");
  ASSERT_NE(rentals, nullptr);
  EXPECT_EQ(page("Overview"), nullptr);  // its own page, not Overview's
  const auto running = shown(rentals, "rental row");
  // A fatal check, since the lines below index the first entry.
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(find_item(running[0], QStringLiteral("rental rig"))->property("text").toString(),
            QStringLiteral("Demo rig one \u00b7 Rig 101"));
  EXPECT_TRUE(find_item(running[0], QStringLiteral("rental line"))->property("text").toString().startsWith(
      QStringLiteral("Rental R-9")));
  const auto idle = shown(rentals, "idle rig row");
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_EQ(find_item(idle[0], QStringLiteral("rental rig"))->property("text").toString(),
            QStringLiteral("Demo rig two \u00b7 Rig 102"));
  // The rented rig came second in the data, so its smaller y shows that the page puts it first.
  EXPECT_LT(running[0]->mapToScene(QPointF(0, 0)).y(), idle[0]->mapToScene(QPointF(0, 0)).y());
  EXPECT_FALSE(find_item(rentals, QStringLiteral("rentals empty"))->isVisible());
}

TEST_F(RentalsAndLayout, WithNoRentalRunningRentalsSaysSo) {
  KnownRigList known;
  known.account = "owner-77";
  known.rigs = {bw::testing::owned_rig("102", "Demo rig two")};
  build_live_rig_fields(model_, known, RatesReading{});
  model_.shell().set_credentials_saved(true);
  click("tab Rentals");
  QQuickItem* rentals = page("Rentals");
  ASSERT_NE(rentals, nullptr);
  EXPECT_TRUE(shown(rentals, "rental row").empty());
  QQuickItem* empty = find_item(rentals, QStringLiteral("rentals empty"));
  ASSERT_TRUE(empty->isVisible());
  EXPECT_EQ(empty->property("text").toString(), QStringLiteral("None of your rigs is rented right now."));
  EXPECT_EQ(shown(rentals, "idle rig row").size(), 1u);
}

TEST_F(RentalsAndLayout, AtNineHundredBySixHundredTheSidebarShowsItsBarAndScrollsToAbout) {
  small_window();
  QQuickItem* bar = item("navigation scroll bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->property("policy").toInt(), 2);  // ScrollBar.AlwaysOn: drawn without scrolling first
  QQuickItem* about = item("tab About");
  QQuickItem* foot = item("sidebar foot");
  ASSERT_NE(about, nullptr);
  ASSERT_NE(foot, nullptr);
  // About starts below the visible tabs, the currency box in front of it.
  EXPECT_GT(about->mapToScene(QPointF(0, about->height())).y(), foot->mapToScene(QPointF(0, 0)).y());
  // A fixed point in the window, taken before any scrolling. The tabs move under it during the
  // loop while the wheel stays where it is, as a real pointer would.
  const QPoint over_tabs = item("tab Overview")->mapToScene(QPointF(20, 10)).toPoint();
  for (int i = 0; i < 10; ++i) {
    // An angle of -120 is one notch of a common wheel, turned downwards, so ten rounds make -1200.
    // The pixel delta is left empty, as such a wheel gives none.
    QWheelEvent wheel(over_tabs, loaded_.window->mapToGlobal(over_tabs), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent() handles the event before it returns, which an event on the stack needs;
    // postEvent() would take ownership of it.
    QCoreApplication::sendEvent(loaded_.window, &wheel);
  }
  // Polls because the list may still be moving after the last notch. It is done once the bottom of
  // About is level with or above the top of the foot; a click before that could land on the foot
  // in front of it.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return about->mapToScene(QPointF(0, about->height())).y() <= foot->mapToScene(QPointF(0, 0)).y(); }));
  click(about);
  EXPECT_EQ(model_.shell().selected_tab(), QStringLiteral("About"));
}

TEST_F(RentalsAndLayout, AtNineHundredBySixHundredTheFirstMarketListingIsWhole) {
  small_window();
  PublicFeedStatus status;
  status.data_revision = 1;
  std::vector<PublicListingRecord> records = {
      rental_listing("L1", "7", "North A"), rental_listing("L2", "8", "South B"), rental_listing("L3", "9", "East C")};
  // A fixed text stands for every time, so the rows do not depend on the time zone of the machine.
  build_market_listing_rows(model_, status, records, RatesReading{std::nullopt, 1042},
                            [](std::uint64_t) { return std::string("local time"); });
  model_.shell().set_profile_open(true);
  click("tab Market");
  QQuickItem* market = page("Market");
  ASSERT_NE(market, nullptr);
  // The wait in small_window() was for the page shown before; the Market page has its own layout
  // to finish.
  ASSERT_TRUE(bw::testing::wait_until_settled(loaded_.window, QSize(900, 600)));
  std::vector<QQuickItem*> entries;
  find_all(market, QStringLiteral("listing entry"), entries);
  ASSERT_EQ(entries.size(), 3u);
  // No box of its own clips the list: every entry is laid out whole, one
  // below the other, in the page that scrolls.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    // Compares each top with the bottom of the entry before it, both in the page's coordinates: if
    // one entry runs from 0 to 90, the next has to start at 90 or below. Gaps are allowed,
    // overlaps are not.
    EXPECT_GE(entries[i]->mapToItem(market, QPointF(0, 0)).y(),
              entries[i - 1]->mapToItem(market, QPointF(0, entries[i - 1]->height())).y());
  }
  for (QQuickItem* entry : entries) EXPECT_GE(entry->height(), 90);
  // Walks from the first entry up to the page and leaves the page itself out, since that is what
  // scrolls and may clip.
  for (QQuickItem* up = entries[0]->parentItem(); up != nullptr && up != market; up = up->parentItem()) {
    EXPECT_FALSE(up->clip()) << up->objectName().toStdString();
  }
}

}  // namespace
}  // namespace bw
