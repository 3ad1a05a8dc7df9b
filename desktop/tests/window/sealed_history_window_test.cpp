// The demonstration's profile of sealed price history in the real window,
// offscreen, with the production worker parts on a fresh application folder
// pointed at the demo's fakes as a demo build's start-up points them:
// Settings counts the sealed segments and offers to remove the older ones,
// which the owner's confirmation removes, keeping the newest; a sealed
// file the owner moved away is restored from its folder or set aside; and
// a customer.sqlite3 older than its nonce store is used on the owner's word.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// The profile's headers come before Qt's, whose keywords are macros.
#include "app/launch/account_endpoints.h"
#include "app/launch/demo_settings.h"
#include "app/launch/worker_launch.h"
#include "app/storage/storage_admission.h"
#include "app/worker/service_key.h"
#include "client/settings/client_settings.h"
#include "core/util/random.h"
#include "desktop/startup/worker_start.h"
#include "desktop/workspace/event_pump.h"
#include "platform/protect/user_protection.h"
#include "profile/price_journal.h"
#include "testing/demo_server/demo_fakes.h"
#include "testing/sealed_history/sealed_history_profile.h"
#include "../fresh_installation.h"
#include "../window_fixture.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QTest>

namespace bw {
namespace {

using testing::find_item;

// Far longer than any step (the open, a removal, a restore) takes on a loaded
// machine, and inside the suite's 60 s per test, so that a step that never
// comes fails with what the window showed.
constexpr auto kStepBound = std::chrono::seconds(45);

class SealedHistoryWindow : public testing::ShownWindow {
 protected:
  void SetUp() override {
    ShownWindow::SetUp();
    if (HasFatalFailure()) return;
    loaded_.window->resize(1280, 800);
  }

  // Builds the profile, lets `owner` change its folder as an owner might
  // between two runs, then starts the worker as start-up does.
  void start_on_sealed_profile(const std::function<void(const std::filesystem::path&)>& owner = {}) {
    start_on([this](const UserProtection& protection) {
      return testing::build_sealed_history_profile(installation_.services(), protection);
    }, owner);
  }
  void start_on(const std::function<testing::SealedHistoryProfile(const UserProtection&)>& build,
                const std::function<void(const std::filesystem::path&)>& owner = {}) {
    const UserProtection protection(keys(), system_random());
    const auto made = build(protection);
    ASSERT_EQ(made.error, "");
    if (owner) owner(made.profile_folder);
    profile_folder_ = made.profile_folder;
    start_worker();
  }
  std::string keys() const { return installation_.root.path() + "/keys"; }

  // The program started on the folder as it is, as the next start finds it.
  void start_worker() {
    // The fake service approves the profile's installation, as the demo
    // server started after the profile was made does.
    const auto wall = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    fakes_.emplace(static_cast<std::uint64_t>(wall.count()), profile_folder_);
    auto demo = parse_demo_settings(fakes_->settings().dump());
    ASSERT_TRUE(demo.ok()) << demo.error();
    ClientSettings settings = default_client_settings();
    auto resolve = apply_demo_settings(demo.value(), testing::kDemoServiceKeyBase64, settings);
    ASSERT_TRUE(resolve.ok()) << resolve.error();
    auto admission = admit_app_storage(std::nullopt, installation_.services());
    ASSERT_TRUE(admission.ok()) << admission.error().message;
    const auto failed = start_profile_worker(
        model_, workspace_,
        launch_profile_worker(std::move(admission.value()), installation_.services(), keys(),
                              build_service_key_set(testing::kDemoServiceKeyBase64).value(),
                              account_endpoints(settings, resolve.value())),
        handler_settings_);
    ASSERT_FALSE(failed.has_value()) << *failed;
  }

  void TearDown() override {
    if (auto handle = workspace_.worker.take()) {
      EXPECT_TRUE(handle->close());
    }
  }

  // The window's event loop and the event pump, as the program runs them,
  // until `done` or the bound.
  bool pump_until(const std::function<bool()>& done) {
    const QPointer<WindowModel> window(&model_);
    const auto deadline = std::chrono::steady_clock::now() + kStepBound;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto wall = std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch());
      // The fake service's clock at the wall clock, as the demo server keeps it.
      if (fakes_) fakes_->clock().set_wall_seconds(static_cast<std::int64_t>(wall.count()));
      pump_worker_events(window,
                         {{1280, 1},
                          {std::nullopt, static_cast<std::uint64_t>(wall.count())},
                          [](std::uint64_t) { return std::string(); },
                          std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())},
                         workspace_);
      if (done()) return true;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
  }

  QQuickItem* item(const char* name) { return find_item(loaded_.window->contentItem(), QString::fromLatin1(name)); }
  bool clickable(const char* name) {
    QQuickItem* target = item(name);
    return target != nullptr && target->isVisible() && target->isEnabled() && target->width() > 0;
  }
  QString text_of(const char* name) {
    QQuickItem* target = item(name);
    return target == nullptr ? QString() : target->property("text").toString();
  }
  // Clicks `name` once an owner could: shown, enabled and drawn at the same
  // place for an owner's moment (an item a Loader has just made is laid out
  // at the next frame). A real click when it lies in view, else its
  // accessible press, as an assistive tool presses an item scrolled away.
  void click(const char* name) {
    QRectF where;
    auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(pump_until([&] {
      if (!clickable(name)) return false;
      QQuickItem* target = item(name);
      const QRectF now_at = target->mapRectToScene(target->boundingRect());
      const auto now = std::chrono::steady_clock::now();
      if (now_at != where) {
        where = now_at;
        since = now;
        return false;
      }
      return now - since >= std::chrono::milliseconds(250);
    })) << name << "; status: " << status();
    QQuickItem* target = item(name);
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    if (in_view(target, centre)) {
      QTest::mouseClick(loaded_.window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
      return;
    }
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(target);
    QAccessibleActionInterface* actions = node == nullptr ? nullptr : node->actionInterface();
    ASSERT_NE(actions, nullptr) << name;
    actions->doAction(QAccessibleActionInterface::pressAction());
  }
  // Whether `centre` lies inside the scrolling page that holds `target`.
  bool in_view(QQuickItem* target, QPointF centre) {
    QQuickItem* view = loaded_.window->contentItem();
    for (QQuickItem* up = target->parentItem(); up != nullptr; up = up->parentItem()) {
      if (up->inherits("QQuickFlickable") && up->property("offset_y").isValid()) {
        view = up;
        break;
      }
    }
    return view->mapRectToScene(view->boundingRect()).contains(centre);
  }
  std::string status() { return model_.shell().status_text().toStdString(); }

  testing::FreshInstallation installation_;
  std::string profile_folder_;
  std::optional<testing::DemoFakes> fakes_;
  Workspace workspace_;
  WindowHandlerSettings handler_settings_;
};

TEST_F(SealedHistoryWindow, SettingsRemovesTheOlderSealedSegmentsOnTheOwnersConfirmation) {
  ASSERT_NO_FATAL_FAILURE(start_on_sealed_profile());
  click("tab Settings");
  click("tab Profile");
  ASSERT_TRUE(pump_until([&] {
    return text_of("archive space").contains(QStringLiteral(" for 3 sealed price journal segments.")) &&
           clickable("remove old price history");
  })) << text_of("archive space").toStdString() << " | " << status();

  click("remove old price history");
  ASSERT_TRUE(pump_until([&] { return clickable("confirm removal"); })) << status();
  EXPECT_TRUE(text_of("removal confirmation").contains(QStringLiteral("2 oldest sealed price history segments")))
      << text_of("removal confirmation").toStdString();

  click("confirm removal");
  ASSERT_TRUE(pump_until([&] {
    return text_of("archive space").contains(QStringLiteral(" for 1 sealed price journal segment.")) &&
           !model_.shell().worker_busy();
  })) << text_of("archive space").toStdString() << " | " << status();
  // Only the newest is left, and it is never offered.
  EXPECT_FALSE(clickable("remove old price history"));
}

// The owner moved the two older sealed files out of the profile's folder
// between two runs: Settings names the first; the owner restores it from
// the folder it went to, then sets the second aside for good.
TEST_F(SealedHistoryWindow, SettingsRestoresOneMovedFileAndSetsTheOtherAside) {
  const std::filesystem::path kept_aside = installation_.root.path() + "/kept aside";
  ASSERT_NO_FATAL_FAILURE(start_on_sealed_profile([&](const std::filesystem::path& profile) {
    std::filesystem::create_directories(kept_aside);
    for (const std::uint32_t segment : {1U, 2U}) {
      std::filesystem::rename(profile / archive_segment_name(segment), kept_aside / archive_segment_name(segment));
    }
  }));
  const std::filesystem::path profile = installation_.profile_folder();
  click("tab Settings");
  click("tab Profile");
  ASSERT_TRUE(pump_until([&] { return clickable("set aside sealed history"); })) << status();
  const QString first_fault = text_of("sealed history fault");
  EXPECT_FALSE(first_fault.isEmpty());

  // The folder typed as an owner types it, then Restore.
  click("backup folder");
  QQuickItem* field = find_item(item("backup folder"), QStringLiteral("input"));
  ASSERT_NE(field, nullptr);
  field->forceActiveFocus();
  for (const char c : kept_aside.string()) QTest::keyClick(loaded_.window, c);
  click("restore sealed history");
  ASSERT_TRUE(pump_until([&] {
    return std::filesystem::exists(profile / archive_segment_name(1)) && !model_.shell().worker_busy() &&
           text_of("sealed history fault") != first_fault && clickable("set aside sealed history");
  })) << status() << " | " << text_of("sealed history fault").toStdString();

  click("set aside sealed history");
  click("confirm set aside");
  ASSERT_TRUE(pump_until([&] { return item("sealed history fault") == nullptr && !model_.shell().worker_busy(); }))
      << status() << " | " << text_of("sealed history fault").toStdString();
  EXPECT_FALSE(std::filesystem::exists(profile / archive_segment_name(2)));
  EXPECT_TRUE(text_of("archive space").contains(QStringLiteral(" for 2 sealed price journal segments.")))
      << text_of("archive space").toStdString();
}

// A customer.sqlite3 older than its nonce store: the profile opens with
// pricing held and Settings says why; the owner goes on with this database
// in one press, and the next start does not ask again.
TEST_F(SealedHistoryWindow, SettingsGoesOnWithAnOlderDatabaseOnTheOwnersWordOnce) {
  ASSERT_NO_FATAL_FAILURE(start_on([this](const UserProtection& protection) {
    return testing::build_older_database_profile(installation_.services(), protection);
  }));
  click("tab Settings");
  click("tab Profile");
  ASSERT_TRUE(pump_until([&] { return clickable("accept older database"); })) << status();
  EXPECT_EQ(text_of("accept older database"), QStringLiteral("Use this database; 1 sent change stays out of History"));
  EXPECT_TRUE(text_of("older database")
                  .startsWith(QStringLiteral("customer.sqlite3 is older than this installation's "
                                             "provider-nonce.sqlite3: its price history ends on ")))
      << text_of("older database").toStdString();

  click("accept older database");
  ASSERT_TRUE(pump_until([&] { return item("older database") == nullptr && !model_.shell().worker_busy(); }))
      << status();
  EXPECT_TRUE(status().starts_with("This customer.sqlite3 is in use: the price change sent to MiningRigRentals after "))
      << status();

  if (auto handle = workspace_.worker.take()) {
    ASSERT_TRUE(handle->close());
  }
  ASSERT_NO_FATAL_FAILURE(start_worker());
  ASSERT_TRUE(pump_until([&] { return status().starts_with("Saved profile opened.") && !model_.shell().worker_busy(); }))
      << status();
  EXPECT_EQ(item("older database"), nullptr);
}

}  // namespace
}  // namespace bw
