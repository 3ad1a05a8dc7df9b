// The admitted road's worker start: the window learns a worker exists, the
// first command goes to the real dispatcher, and the pump brings the
// worker's own status sentence into the window.
#include "app/launch/worker_launch.h"
#include "desktop/startup/worker_start.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QString>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/storage/storage_admission.h"
#include "app/worker/command_dispatcher.h"
#include "app/worker/service_key.h"
#include "app/interfaces/worker_facade.h"
#include "desktop/workspace/event_pump.h"
#include "fresh_installation.h"

namespace bw {
namespace {

using testing::FreshInstallation;

// The test service key (testing/test_keys.h) in standard base64.
constexpr const char* kStartServiceKeyBase64 = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

// Pumps until the window shows `text` or the worker has had ten seconds.
bool pump_until_status(WindowModel& model, Workspace& workspace, const char* text) {
  const QPointer<WindowModel> window(&model);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pump_worker_events(window, {{1280, 1}, {}, [](std::uint64_t) { return std::string(); }}, workspace);
    if (model.shell().status_text() == QString::fromUtf8(text)) return true;
    std::this_thread::yield();  // the worker thread runs the command
  }
  return false;
}

TEST(WorkerStart, FreshInstallationCreatesItsProfileAndTheWindowShowsIt) {
  FreshInstallation installation;
  auto admission = admit_app_storage(std::nullopt, installation.services());
  ASSERT_TRUE(admission.ok());
  WindowModel model;
  Workspace workspace;
  WorkerCell& worker = workspace.worker;
  WindowHandlerSettings settings;

  const auto failed = start_profile_worker(
      model, workspace,
      launch_profile_worker(std::move(admission.value()), installation.services(), installation.root.path() + "/keys",
                            build_service_key_set(kStartServiceKeyBase64).value()),
      settings);
  ASSERT_FALSE(failed.has_value()) << *failed;
  EXPECT_TRUE(model.settings().worker_started());
  EXPECT_TRUE(pump_until_status(model, workspace, dispatch_texts::kCreated))
      << model.shell().status_text().toStdString();
  EXPECT_TRUE(std::filesystem::is_directory(installation.root.path() + "/app/data/profile"));

  auto handle = worker.take();
  ASSERT_TRUE(handle != nullptr);
  EXPECT_TRUE(handle->close());
}

}  // namespace
}  // namespace bw
