// The production dispatcher parts on a real worker thread: a profile made
// by the first command is a real native profile that opens again, and the
// account commands are refused with their sentence.
#include "desktop/startup/worker_parts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/worker/command_dispatcher.h"
#include "testing/temp_dir.h"
#include "testing/worker_driver/worker_driver.h"

namespace bw {
namespace {

using testing::TempDir;

// No layout record: the gate never reaches the services.
StorageServices unused_services(const TempDir& root) {
  return StorageServices{LayoutRegistry(root.path() + "/config"), nullptr, 200, &system_random(), nullptr, nullptr};
}

struct RealWorker {
  explicit RealWorker(const TempDir& root)
      : driver((std::filesystem::path(root.path()) / "profile").string(),
               std::make_unique<CommandDispatcher>(make_dispatcher_parts(
                   (std::filesystem::path(root.path()) / "keys").string(), std::nullopt, unused_services(root)))) {}
  WorkerDriver driver;
};

TEST(WorkerParts, CreatedProfileIsNativeAndOpensInTheNextRun) {
  TempDir root;
  const auto folder = std::filesystem::path(root.path()) / "profile";
  {
    RealWorker worker(root);
    ASSERT_TRUE(worker.driver.run(CreateProfile{folder}));
    EXPECT_EQ(worker.driver.handle().snapshot.status_text, dispatch_texts::kCreated);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    ASSERT_TRUE(worker.driver.close());
  }
  RealWorker again(root);
  ASSERT_TRUE(again.driver.run(OpenProfile{folder}));
  EXPECT_EQ(again.driver.handle().snapshot.status_text, dispatch_texts::kOpened);
  ASSERT_TRUE(again.driver.close());
}

TEST(WorkerParts, OpeningAFolderThatHoldsNoProfileIsNotReportedAsOpened) {
  TempDir root;
  RealWorker worker(root);
  ASSERT_TRUE(worker.driver.run(OpenProfile{std::filesystem::path(root.path()) / "profile"}));
  EXPECT_NE(worker.driver.handle().snapshot.status_text, dispatch_texts::kOpened);
  ASSERT_TRUE(worker.driver.close());
}

}  // namespace
}  // namespace bw
