// One unit and a fiat value on the owner's screens, in the real window and
// reached by clicking only: the Market summary's prices in the unit the
// owner's rigs are priced per, with the marketplace's own figures and their
// estimates beside them, and a settled Apply with the rig's value per day.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>

#include <optional>
#include <string>
#include <variant>

#include "app/interfaces/profile_status.h"
#include "desktop/workspace/event_pump.h"
#include "detached_window.h"
#include "owned_rig.h"
#include "../item_clicks.h"
#include "../item_lookup.h"

namespace bw {
namespace {

using bw::testing::find_item;

constexpr std::uint64_t kRatesNow = 1'800'000'000;

class RigValues : public bw::testing::DetachedWindowTest {
 protected:
  void SetUp() override {
    DetachedWindowTest::SetUp();
    rates_.received_at = kRatesNow;
    rates_.rates = {{"USD", 1.0}, {"EUR", 0.9}, {"GBP", 0.8}, {"BTC", 0.00001}, {"LTC", 0.01},
                    {"ETH", 0.0004}, {"DOGE", 10.0}, {"BCH", 0.002}};
  }

  // The open profile with the owner's rig priced per TH, a Review of it
  // ready to apply, and the public feed's BTC summary, quoted per PH.
  void published() {
    WorkerEvent event{empty_worker_snapshot(), 0};
    WorkerSnapshot& s = event.snapshot;
    s.profile_status = status_byte(WorkerProfileStatus::Open);
    s.profile_generation = 7;
    s.credentials_configured = true;
    KnownRig rig = bw::testing::owned_rig("101", "Demo rig one");
    rig.advertised = HashrateReading{"100", "TH", "", false};
    s.known_rigs.rigs = {rig};
    s.pricing_controls.readiness_flag_5 = true;  // Apply may run
    LatestSignedTarget target;
    target.first_text = "review-1";
    target.rig_id = "101";
    target.currency = "BTC";
    target.price = "0.00010404";
    target.expires_at = kRatesNow + 600;
    s.pricing_controls.latest_signed_target = target;
    s.public_feed.data_revision = 1;
    s.public_feed.feed_state = 2;
    s.public_listings = {PublicCurrencySummary{0, 3, 1, "0.41", "0.4", "0.42", kRatesNow - 10, kRatesNow + 290}};
    ASSERT_EQ(detached_.events.try_send(event), SendOutcome::Accepted);
    tick();
  }
  void tick() {
    PumpInputs inputs{{1100, 1}, {rates_, kRatesNow}, [](std::uint64_t) { return std::string("2026-12-29 03:00"); }};
    pump_worker_events(QPointer<WindowModel>(&model_), inputs, workspace_);
    QCoreApplication::processEvents();
  }
  QQuickItem* item(const char* name) { return find_item(loaded_.window->contentItem(), QString::fromLatin1(name)); }
  void click(const char* name) {
    QQuickItem* target = item(name);
    ASSERT_NE(target, nullptr) << name;
    bw::testing::click_item(loaded_.window, target);
  }
  QString text_of(const char* name) {
    QQuickItem* found = item(name);
    return found == nullptr ? QStringLiteral("<missing>") : found->property("text").toString();
  }

  DisplayRateSet rates_;
};

TEST_F(RigValues, TheMarketSummaryIsInTheRigsUnitWithTheMarketplacesFiguresAndEstimates) {
  published();
  click("tab Market");
  tick();
  EXPECT_EQ(text_of("summary headline"),
            QStringLiteral("BTC \u00b7 3 available \u00b7 1 rented \u00b7 last 0.00041 BTC/TH/day \u00b7 last-20 average "
                           "0.0004 BTC/TH/day \u00b7 suggested 0.00042 BTC/TH/day"));
  EXPECT_EQ(text_of("summary marketplace figures"),
            QStringLiteral("Listed by the marketplace as last 0.41 BTC/PH/day \u00b7 last-20 average 0.4 BTC/PH/day "
                           "\u00b7 suggested 0.42 BTC/PH/day"));
  EXPECT_EQ(text_of("summary estimate"),
            QStringLiteral("(last \u2248 $41.00 USD/TH/day \u00b7 last-20 average \u2248 $40.00 USD/TH/day \u00b7 "
                           "suggested \u2248 $42.00 USD/TH/day)"));
}

TEST_F(RigValues, ASettledApplySaysWhatTheRigNowMakesADayInTheDisplayCurrency) {
  published();
  click("tab Pricing");
  click("advanced toggle");
  click("apply");
  auto received = detached_.commands.try_receive();
  ASSERT_TRUE(received.value.has_value());
  const auto* pricing = std::get_if<PricingControl>(&received.value->command);
  ASSERT_NE(pricing, nullptr);
  ASSERT_TRUE(std::holds_alternative<ApplyReviewedPrice>(pricing->command));
  WorkerEvent done{worker().snapshot(), worker().last_sequence()};
  done.snapshot.pricing.last_applied = settled_apply("101", "0.00010404", "BTC", "th");
  done.snapshot.status_text = done.snapshot.pricing.last_applied->sentence;
  ASSERT_EQ(detached_.events.try_send(done), SendOutcome::Accepted);
  tick();
  // The sentence word for word, the unit and the value on the line under it.
  EXPECT_EQ(text_of("status line"), QStringLiteral("Applied and settled rig 101 at 0.00010404."));
  ASSERT_NE(item("status price line"), nullptr);
  EXPECT_TRUE(item("status price line")->isVisible());
  EXPECT_EQ(text_of("status price line"), QStringLiteral("Listed at 0.00010404 BTC/TH/day (rig \u2248 $1040.40 USD/day)"));

  // A later sentence in its place takes the price line with it (this
  // window runs without a clock, so nothing holds the Apply's sentence).
  WorkerEvent later{worker().snapshot(), 0};  // a background publication
  later.snapshot.pricing.last_applied = done.snapshot.pricing.last_applied;
  later.snapshot.status_text = "Auto Off \u00b7 automatic pricing is stopped.";
  ASSERT_EQ(detached_.events.try_send(later), SendOutcome::Accepted);
  tick();
  EXPECT_EQ(text_of("status line"), QStringLiteral("Auto Off \u00b7 automatic pricing is stopped."));
  EXPECT_FALSE(item("status price line")->isVisible());
}

}  // namespace
}  // namespace bw
