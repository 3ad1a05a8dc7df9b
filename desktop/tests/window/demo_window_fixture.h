#pragma once
// The real window, offscreen, with the production worker parts on a fresh
// application folder pointed at the demo's fakes as a demo build's start-up
// points them; clicked as an owner clicks it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// The profile's headers come before Qt's, whose keywords are macros.
#include "app/launch/account_endpoints.h"
#include "app/launch/demo_settings.h"
#include "app/launch/storage_shown.h"
#include "app/launch/worker_launch.h"
#include "app/storage/storage_admission.h"
#include "app/worker/service_key.h"
#include "client/settings/client_settings.h"
#include "desktop/startup/storage_start.h"
#include "desktop/startup/worker_start.h"
#include "desktop/workspace/event_pump.h"
#include "testing/demo_server/demo_fakes.h"
#include "../fresh_installation.h"
#include "../window_fixture.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QTest>

namespace bw::testing {

// Far longer than any step (the open, a removal, a restore) takes on a loaded
// machine, and inside the suite's 60 s per test, so that a step that never
// comes fails with what the window showed.
constexpr auto kStepBound = std::chrono::seconds(45);

class DemoWindow : public ShownWindow {
 protected:
  void SetUp() override {
    ShownWindow::SetUp();
    if (HasFatalFailure()) return;
    loaded_.window->resize(1280, 800);
  }

  void TearDown() override {
    if (auto handle = workspace_.worker.take()) {
      EXPECT_TRUE(handle->close());
    }
  }

  // The production worker on `services`, pointed at `fakes_` (made first) as
  // a demo build's start-up points it, with the user's key in `keys`.
  void start_worker(const StorageServices& services, const std::string& keys) {
    auto demo = parse_demo_settings(fakes_->settings().dump());
    ASSERT_TRUE(demo.ok()) << demo.error();
    ClientSettings settings = default_client_settings();
    auto resolve = apply_demo_settings(demo.value(), kDemoServiceKeyBase64, settings);
    ASSERT_TRUE(resolve.ok()) << resolve.error();
    auto admission = admit_app_storage(std::nullopt, services);
    ASSERT_TRUE(admission.ok()) << admission.error().message;
    // Settings shows the admitted folders, as start-up shows them: Open
    // saved profile opens the folder shown.
    show_admitted_storage(model_, admitted_storage_view(admission.value()));
    const auto failed = start_profile_worker(
        model_, workspace_,
        launch_profile_worker(std::move(admission.value()), services, keys,
                              build_service_key_set(kDemoServiceKeyBase64).value(),
                              account_endpoints(settings, resolve.value())),
        handler_settings_);
    ASSERT_FALSE(failed.has_value()) << *failed;
  }
  // The demo's fakes for `profile_folder` (the fake service approves that
  // profile's installation, as the demo server started beside it does),
  // then the worker as above.
  void start_demo_worker(const StorageServices& services, const std::string& keys, const std::string& profile_folder) {
    fakes_.emplace(wall_seconds(), profile_folder);
    ASSERT_NO_FATAL_FAILURE(start_worker(services, keys));
  }
  // The wall clock now, in whole seconds.
  static std::uint64_t wall_seconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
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
      after_tick();
      if (done()) return true;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
  }
  // What a test checks after every turn of the pump.
  virtual void after_tick() {}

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

  FreshInstallation installation_;
  std::optional<DemoFakes> fakes_;
  Workspace workspace_;
  WindowHandlerSettings handler_settings_;
};

}  // namespace bw::testing
