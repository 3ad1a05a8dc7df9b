#pragma once
// The real main window over a detached worker whose events a test sends by
// hand: the window's handlers installed, tall enough that every control of
// a page is on screen to click.
#include <gtest/gtest.h>

#include <QQuickWindow>
#include <QTest>

#include "desktop/startup/window_loader.h"
#include "desktop/window_model.h"
#include "desktop/workspace/window_handlers.h"
#include "desktop/workspace/workspace_cells.h"
#include "testing/worker_driver/detached_worker.h"
#include "testing/fake_clock.h"

namespace bw::testing {

class DetachedWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace_.worker.put(std::move(detached_.handle));
    install_window_handlers(model_, workspace_, WindowHandlerSettings{});
    loaded_ = load_main_window(model_);
    ASSERT_NE(loaded_.window, nullptr);
    loaded_.window->resize(1100, 5000);
    loaded_.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded_.window));
  }

  DetachedWorker& worker() { return *static_cast<DetachedWorker*>(workspace_.worker.borrow().worker()); }

  testing::FakeClock clock_;
  DetachedHandle detached_ = make_detached_handle("/data/brackenway/profile", clock_);
  Workspace workspace_;
  WindowModel model_;
  LoadedWindow loaded_;
};

}  // namespace bw::testing
