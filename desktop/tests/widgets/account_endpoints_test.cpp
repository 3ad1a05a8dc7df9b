// The application's account services as the production parts make them: on
// an open profile the history lists come from its own journals (the stand-in
// had none to show), first page and further pages alike.
#include "app/launch/account_endpoints.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/interfaces/history_records.h"
#include "app/worker/command_dispatcher.h"
#include "app/launch/worker_parts.h"
#include "app/worker/handle_profile.h"
#include "testing/temp_dir.h"
#include "testing/worker_driver/worker_driver.h"

namespace bw {
namespace {

using testing::TempDir;

TEST(AccountEndpoints, HistoryComesFromTheOpenProfilesJournals) {
  TempDir root;
  const auto folder = std::filesystem::path(root.path()) / "profile";
  const std::string keys = root.path() + "/keys";
  DispatcherParts parts = make_dispatcher_parts(
      keys, std::nullopt,
      StorageServices{LayoutRegistry(root.path() + "/config"), nullptr, 200, &system_random(), nullptr, nullptr});
  // Nothing listens here: no command of this test may reach the marketplace.
  const AccountEndpoints endpoints{"https://mrr.invalid/api/v2", HttpAgentConfig{}, "https://service.invalid",
                                   HttpAgentConfig{}};
  DispatcherParts stand_in = make_dispatcher_parts(
      keys, std::nullopt,
      StorageServices{LayoutRegistry(root.path() + "/config"), nullptr, 200, &system_random(), nullptr, nullptr});
  parts.account = make_account_services(endpoints, keys, root.path() + "/nonce.sqlite3", std::move(stand_in.account));
  WorkerDriver driver(folder.string(), std::make_unique<CommandDispatcher>(std::move(parts)));

  ASSERT_TRUE(driver.run(CreateProfile{folder}));
  ASSERT_TRUE(driver.run(LoadHistory{0}));
  EXPECT_EQ(driver.handle().snapshot().history.notice, kHistoryLoadedNotice);
  EXPECT_EQ(driver.handle().snapshot().history.load_state, kHistoryLoaded);
  ASSERT_TRUE(driver.run(LoadHistory{1}));
  EXPECT_EQ(driver.handle().snapshot().history.load_state, kHistoryLoaded);
  ASSERT_TRUE(driver.close());
}

}  // namespace
}  // namespace bw
