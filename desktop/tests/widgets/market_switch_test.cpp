// Switching the market currency in the real window at 900 x 600, reached by
// clicking, scrolling and the keyboard as an owner would: wherever the page
// stood, the new currency's list is shown from its first entry.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/interfaces/profile_status.h"
#include "desktop/workspace/event_pump.h"
#include "detached_window.h"
#include "../item_clicks.h"
#include "../item_lookup.h"
#include "../settled_window.h"

namespace bw {
namespace {

using bw::testing::find_all;
using bw::testing::find_item;

constexpr std::uint64_t kNow = 1'800'000'000;
constexpr int kWaitMs = 30'000;

PublicListing listing(std::string id, std::uint8_t currency, std::string rig, std::string name) {
  PublicListingBody body;
  body.rig_id = std::move(rig);
  body.name = std::move(name);
  body.advertised = {"100", 4};
  body.speeds = {PublicHashRate{"101.2", 4}, PublicHashRate{"99.8", 4}, PublicHashRate{"100.4", 4}};
  body.currency = currency;
  body.price = "0.0001";
  body.price_unit = 4;
  body.min_hours = 3;
  body.max_hours = 24;
  body.available = true;
  body.observed_at = kNow - 10;
  body.stale_at = kNow + 290;
  return PublicListing{std::move(id), currency, body};
}

class MarketSwitch : public bw::testing::DetachedWindowTest {
 protected:
  void SetUp() override {
    DetachedWindowTest::SetUp();
    loaded_.window->resize(900, 600);
    ASSERT_TRUE(bw::testing::wait_until_settled(loaded_.window, QSize(900, 600)));
  }
  // The open profile with the public feed's BTC and LTC listings cached,
  // BTC shown; each call is the feed's next page of data.
  void published(std::size_t btc, std::size_t ltc) {
    WorkerEvent event{empty_worker_snapshot(), 0};
    WorkerSnapshot& s = event.snapshot;
    s.market_display_currency = 0;
    s.profile_status = status_byte(WorkerProfileStatus::Open);
    s.profile_generation = 7;
    s.public_feed.data_revision = ++revision_;
    s.public_feed.feed_state = 2;
    for (std::size_t n = 0; n < btc; ++n) {
      s.public_listings.push_back(listing("B" + std::to_string(n), 0, std::to_string(100 + n), "Bitcoin rack"));
    }
    for (std::size_t n = 0; n < ltc; ++n) {
      s.public_listings.push_back(listing("L" + std::to_string(n), 1, std::to_string(200 + n), "Litecoin rack"));
    }
    shown_ = s;
    ASSERT_EQ(detached_.events.try_send(event), SendOutcome::Accepted);
    tick();
  }
  void tick() {
    PumpInputs inputs{{900, 1}, {DisplayRateSet{}, kNow}, [](std::uint64_t) { return std::string("local time"); }};
    pump_worker_events(QPointer<WindowModel>(&model_), inputs, workspace_);
    QCoreApplication::processEvents();
  }
  bool tick_until(const std::function<bool()>& done) {
    return QTest::qWaitFor(
        [&] {
          tick();
          return done();
        },
        kWaitMs);
  }
  QQuickItem* item(const char* name) { return find_item(loaded_.window->contentItem(), QString::fromLatin1(name)); }
  QQuickItem* market() {
    QQuickItem* slot = item("slot Market");
    return slot == nullptr ? nullptr : slot->property("item").value<QQuickItem*>();
  }
  std::vector<QQuickItem*> all(const char* name) {
    std::vector<QQuickItem*> found;
    find_all(loaded_.window->contentItem(), QString::fromLatin1(name), found);
    return found;
  }
  std::vector<QQuickItem*> entries() {
    std::vector<QQuickItem*> shown;
    for (QQuickItem* entry : all("listing entry"))
      if (entry->isVisible()) shown.push_back(entry);
    std::sort(shown.begin(), shown.end(), [](QQuickItem* a, QQuickItem* b) {
      return a->mapToScene(QPointF(0, 0)).y() < b->mapToScene(QPointF(0, 0)).y();
    });
    return shown;
  }
  // The page's visible band in window coordinates.
  double page_top() { return market()->mapToScene(QPointF(0, 0)).y(); }
  double page_bottom() { return market()->mapToScene(QPointF(0, market()->height())).y(); }
  bool at_page_end() {
    QQuickItem* page = market();
    const double end = page->property("contentHeight").toDouble() - page->height();
    return end > 0 && page->property("contentY").toDouble() >= end - 0.5;
  }
  // A wheel turned down over the card's title, where no entry sits.
  void wheel_down() {
    QQuickItem* page = market();
    const QPoint at = page->mapToScene(QPointF(page->width() / 2, 20)).toPoint();
    QWheelEvent wheel(at, loaded_.window->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(loaded_.window, &wheel);
  }
  // The worker's answer to the window's currency choice: the choice applied.
  void applied(std::uint8_t currency) {
    ASSERT_TRUE(worker().held_in_flight().has_value()) << "the choice was sent";
    ASSERT_TRUE(detached_.commands.try_receive().value.has_value()) << "the worker takes the choice";
    WorkerEvent done{shown_, *worker().held_in_flight()};
    done.snapshot.market_display_currency = currency;
    ASSERT_EQ(detached_.events.try_send(done), SendOutcome::Accepted);
    tick();
  }
  std::uint64_t revision_ = 0;
  WorkerSnapshot shown_ = empty_worker_snapshot();  // the last page published
};

TEST_F(MarketSwitch, AtThePagesEndTheNewCurrencysFirstEntryIsShown) {
  published(8, 8);
  bw::testing::click_item(loaded_.window, item("tab Market"));
  ASSERT_TRUE(tick_until([&] { return market() != nullptr && entries().size() == 8; }))
      << (market() != nullptr) << " " << all("listing entry").size() << " " << model_.market().market_row_count();
  // The owner picks BTC again (nothing to switch, the button takes the
  // focus), then scrolls the page to its end: the first BTC entry is gone
  // above the page's top edge.
  bw::testing::click_item(loaded_.window, item("currency BTC"));
  ASSERT_TRUE(tick_until([&] {
    if (!at_page_end()) wheel_down();
    return at_page_end();
  }));
  ASSERT_LT(entries().front()->mapToScene(QPointF(0, 0)).y(), page_top());

  // A screen reader presses LTC where it lies, above the page's top, without
  // scrolling first (the keyboard's Tab would scroll the page to it).
  QAccessibleInterface* ltc = QAccessible::queryAccessibleInterface(item("currency LTC"));
  ASSERT_NE(ltc, nullptr);
  ASSERT_NE(ltc->actionInterface(), nullptr);
  ltc->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(tick_until([&] {
    const auto shown = entries();
    return shown.size() == 8 &&
           find_item(shown.front(), QStringLiteral("listing headline"))->property("text").toString().contains("Rig 200") &&
           shown.front()->mapToScene(QPointF(0, 0)).y() >= page_top() - 0.5;
  })) << "first LTC entry at " << entries().front()->mapToScene(QPointF(0, 0)).y() << ", page top " << page_top();
  ASSERT_TRUE(bw::testing::wait_until_settled(loaded_.window, QSize(900, 600)));
  tick();
  // Whole, at the top of what the page shows, and it stays there.
  QQuickItem* first = entries().front();
  EXPECT_GE(first->mapToScene(QPointF(0, 0)).y(), page_top() - 0.5);
  EXPECT_LE(first->mapToScene(QPointF(0, first->height())).y(), page_bottom() + 0.5);
  EXPECT_TRUE(item("currency LTC")->property("selected").toBool());
}

// The note that no listing is cached stands only while none is shown: on
// a page opened before the feed's first page, after it, and across a switch
// to a currency without listings and back.
TEST_F(MarketSwitch, TheNoListingsNoteNeverStandsAboveListings) {
  // Shown, or held anywhere in the window for a reader of its tree.
  const auto note_shown = [&] {
    QQuickItem* note = market() == nullptr ? nullptr : find_item(market(), QStringLiteral("no listings"));
    return note != nullptr && (note->isVisible() || note->property("text").toString().contains("cached yet"));
  };
  published(0, 0);
  bw::testing::click_item(loaded_.window, item("tab Market"));
  ASSERT_TRUE(tick_until([&] { return market() != nullptr && note_shown(); }));
  published(3, 0);
  ASSERT_TRUE(tick_until([&] { return entries().size() == 3; }));
  EXPECT_FALSE(note_shown()) << "above " << entries().size() << " listings";
  bw::testing::click_item(loaded_.window, item("currency LTC"));
  ASSERT_TRUE(tick_until([&] { return entries().empty() && note_shown(); }));
  applied(1);
  bw::testing::click_item(loaded_.window, item("currency BTC"));
  ASSERT_TRUE(tick_until([&] { return entries().size() == 3; }))
      << model_.market().market_feed_status().toStdString();
  applied(0);
  EXPECT_FALSE(note_shown()) << "above " << entries().size() << " listings";
  // A page made anew over listings already cached.
  bw::testing::click_item(loaded_.window, item("tab Overview"));
  bw::testing::click_item(loaded_.window, item("tab Market"));
  ASSERT_TRUE(tick_until([&] { return market() != nullptr && entries().size() == 3; }))
      << model_.market().market_feed_status().toStdString();
  EXPECT_FALSE(note_shown()) << "above " << entries().size() << " listings";
}

TEST_F(MarketSwitch, AboveTheListASwitchLeavesThePageWhereItIs) {
  published(4, 3);
  bw::testing::click_item(loaded_.window, item("tab Market"));
  ASSERT_TRUE(tick_until([&] { return market() != nullptr && entries().size() == 4; }));
  ASSERT_TRUE(bw::testing::wait_until_settled(loaded_.window, QSize(900, 600)));
  const double before = market()->property("contentY").toDouble();
  bw::testing::click_item(loaded_.window, item("currency LTC"));
  ASSERT_TRUE(tick_until([&] { return entries().size() == 3; }));
  ASSERT_TRUE(bw::testing::wait_until_settled(loaded_.window, QSize(900, 600)));
  tick();
  EXPECT_EQ(market()->property("contentY").toDouble(), before);
  EXPECT_TRUE(item("currency LTC")->property("selected").toBool());
}

}  // namespace
}  // namespace bw
