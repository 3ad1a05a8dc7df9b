// The real window over a worker the test plays, pressed as a screen reader
// presses it once it has read the Pricing page: what a press greys is told
// once per change, and only that.
#include <gtest/gtest.h>

#include <string>
#include <vector>

// The profile's headers come before Qt's, whose keywords are macros.
#include "app/interfaces/profile_status.h"
#include "app/interfaces/worker_facade.h"
#include "desktop/workspace/event_pump.h"
#include "desktop/workspace/window_handlers.h"
#include "testing/fake_clock.h"
#include "testing/worker_driver/detached_worker.h"
#include "../accessible_walk.h"
#include "../announced_states.h"
#include "../window_fixture.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QPointer>
#include <QQuickItem>
#include <QTest>

namespace bw {
namespace {

class SettleAnnouncements : public testing::ShownWindow {
 protected:
  void SetUp() override {
    ShownWindow::SetUp();
    if (HasFatalFailure()) return;
    loaded_.window->resize(1100, 750);
    workspace_.worker.put(std::move(detached_.handle));
    install_window_handlers(model_, workspace_, settings_);
  }
  void TearDown() override { workspace_.worker.take(); }

  // The pricing view with a reviewed price that Review and Apply may act on,
  // or none; `sequence` 0 is the worker's own publication, else the end of
  // that command.
  void publish(std::uint64_t sequence, bool reviewed) {
    WorkerEvent event{empty_worker_snapshot(), sequence};
    event.snapshot.profile_status = status_byte(WorkerProfileStatus::Open);
    event.snapshot.profile_generation = 5;
    event.snapshot.known_rigs.account = "owner-7";
    event.snapshot.known_rigs.rigs = {KnownRig{"7", "North A", "sha256"}};
    event.snapshot.status_text = reviewed ? "Review ready." : "Applied and settled rig 7 at 0.0000004.";
    PricingControlsState& controls = event.snapshot.pricing_controls;
    controls.readiness_flag_4 = reviewed;
    controls.readiness_flag_5 = reviewed;
    if (reviewed) controls.latest_signed_target = LatestSignedTarget{"rec-1", "7", "BTC", "Signed.", "0.0000004", 0};
    // A saved policy the form shows, which may be saved again.
    controls.readiness_flag_1 = true;
    controls.controls_generation = 5;
    SavedPolicyState policy;
    policy.reference = "policy-1";
    policy.strategy = 1;
    policy.cooldown_seconds = 0;
    policy.max_change_percent = "2";
    policy.cadence_seconds = 300;
    policy.minimum_rental_hours = 3;
    policy.scope_rig_ids = {"7"};
    policy.rig_list = std::vector<std::string>{"7"};
    policy.typed_usd_day = true;
    policy.bounds = {SavedBoundEntry{"7", "1", "50", 0}};
    controls.policy = policy;
    ASSERT_EQ(detached_.events.try_send(event), SendOutcome::Accepted);
    tick();
  }
  void tick() {
    pump_worker_events(QPointer<WindowModel>(&model_), {{1100, 1}, {}, [](std::uint64_t) { return std::string(); }},
                       workspace_);
    QCoreApplication::processEvents();
  }
  QQuickItem* item(const char* name) {
    return testing::find_item(loaded_.window->contentItem(), QString::fromLatin1(name));
  }
  // The Pricing page with its advanced controls open, read through as a
  // screen reader reads it (its accessible items made), over the pricing
  // view `publish` gives.
  void read_pricing_page(bool reviewed) {
    ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 30'000))
        << "no accessibility events under this platform";
    ASSERT_NO_FATAL_FAILURE(publish(0, reviewed));
    show("Pricing");
    ASSERT_NO_FATAL_FAILURE(press(item("advanced toggle")));
    QCoreApplication::processEvents();
    testing::walk(QAccessible::queryAccessibleInterface(loaded_.window), [](QAccessibleInterface*) {});
  }
  // As a screen reader presses a control, wherever the page has scrolled it.
  static void press(QQuickItem* control) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->actionInterface(), nullptr);
    node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  }

  testing::FakeClock clock_;
  DetachedHandle detached_ = make_detached_handle("/data/brackenway/profile", clock_);
  Workspace workspace_;
  WindowHandlerSettings settings_;
};

// The settled Apply takes Review and Apply away: the two go off at the
// press and stay off through the settle, never told enabled in between,
// and no other control is told anything.
TEST_F(SettleAnnouncements, ReviewAndApplyTakenAwayByASettledApplyAreNeverAnnouncedEnabled) {
  ASSERT_NO_FATAL_FAILURE(read_pricing_page(true));
  QQuickItem* review = item("review");
  QQuickItem* apply = item("apply");
  ASSERT_NE(review, nullptr);
  ASSERT_NE(apply, nullptr);
  ASSERT_TRUE(review->isEnabled() && apply->isEnabled());

  const testing::AnnouncedStates announced;
  ASSERT_NO_FATAL_FAILURE(press(apply));
  const auto sent = detached_.commands.try_receive();
  ASSERT_TRUE(sent.value.has_value()) << model_.shell().status_text().toStdString();
  ASSERT_TRUE(std::holds_alternative<PricingControl>(sent.value->command));
  EXPECT_FALSE(review->isEnabled()) << "the Review it would replace waits for the Apply";
  EXPECT_FALSE(apply->isEnabled());
  ASSERT_NO_FATAL_FAILURE(publish(sent.value->sequence, false));
  EXPECT_FALSE(model_.shell().worker_busy());
  EXPECT_EQ(model_.shell().status_text(), QStringLiteral("Applied and settled rig 7 at 0.0000004."));

  std::vector<std::string> others;
  for (const auto& [object, states] : announced.told()) {
    if (!testing::within(object, review) && !testing::within(object, apply)) {
      others.push_back(object->objectName().toStdString());
      continue;
    }
    EXPECT_EQ(states, std::vector<bool>{false}) << object->objectName().toStdString();
  }
  EXPECT_TRUE(others.empty()) << others.size() << " other controls announced, the first '"
                              << (others.empty() ? std::string() : others.front()) << "'";
}

// Saving the policy greys its form, the strategy buttons and currency
// chips among it (a Repeater's buttons), while the save runs: each is told
// off once and on once.
TEST_F(SettleAnnouncements, ARepeatersButtonsAreAnnouncedOncePerChange) {
  ASSERT_NO_FATAL_FAILURE(read_pricing_page(false));
  std::vector<QQuickItem*> repeated;
  for (const char* name : {"strategy Fast", "strategy Balanced", "strategy Premium", "chip BTC", "chip LTC"}) {
    repeated.push_back(item(name));
    ASSERT_NE(repeated.back(), nullptr) << name;
    ASSERT_TRUE(repeated.back()->isEnabled()) << name;
  }

  const testing::AnnouncedStates announced;
  ASSERT_NO_FATAL_FAILURE(press(item("save policy")));
  const auto sent = detached_.commands.try_receive();
  ASSERT_TRUE(sent.value.has_value()) << model_.shell().status_text().toStdString();
  ASSERT_TRUE(std::holds_alternative<PricingControl>(sent.value->command));
  for (QQuickItem* button : repeated) EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
  ASSERT_NO_FATAL_FAILURE(publish(sent.value->sequence, false));
  for (QQuickItem* button : repeated) {
    EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    const auto told = announced.told().find(button);
    ASSERT_NE(told, announced.told().end()) << button->objectName().toStdString();
    EXPECT_EQ(told->second, (std::vector<bool>{false, true})) << button->objectName().toStdString();
  }
  for (const auto& [object, states] : announced.told()) {
    for (std::size_t n = 1; n < states.size(); ++n) {
      EXPECT_NE(states[n], states[n - 1]) << object->objectName().toStdString() << " told the same state twice";
    }
  }
}

}  // namespace
}  // namespace bw
