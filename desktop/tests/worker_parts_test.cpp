// The production dispatcher parts on a real worker thread: a profile made
// by the first command is a real native profile that opens again, and the
// account commands are refused with their sentence.
#include "app/launch/worker_parts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "app/worker/command_dispatcher.h"
#include "app/worker/handle_profile.h"
#include "platform/credentials/credential_document.h"
#include "profile/open_profile/initialization/initialization_names.h"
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
    EXPECT_EQ(worker.driver.handle().snapshot().status_text, dispatch_texts::kCreated);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    ASSERT_TRUE(worker.driver.close());
  }
  RealWorker again(root);
  ASSERT_TRUE(again.driver.run(OpenProfile{folder}));
  EXPECT_EQ(again.driver.handle().snapshot().status_text, dispatch_texts::kOpened);
  ASSERT_TRUE(again.driver.close());
}

TEST(WorkerParts, OpeningAFolderThatHoldsNoProfileIsNotReportedAsOpened) {
  TempDir root;
  RealWorker worker(root);
  ASSERT_TRUE(worker.driver.run(OpenProfile{std::filesystem::path(root.path()) / "profile"}));
  EXPECT_NE(worker.driver.handle().snapshot().status_text, dispatch_texts::kOpened);
  ASSERT_TRUE(worker.driver.close());
}

// Without account services every account command is refused with the one
// sentence: no success sentence of the command, and no owner label, is
// shown over it.
TEST(WorkerParts, AccountCommandsEndWithTheRefusalNotTheirSuccessSentence) {
  TempDir root;
  const auto folder = std::filesystem::path(root.path()) / "profile";
  RealWorker worker(root);
  ASSERT_TRUE(worker.driver.run(CreateProfile{folder}));
  const std::uint64_t generation = worker.driver.handle().snapshot().profile_generation.value_or(0);
  const std::vector<std::pair<const char*, WorkerCommand>> commands = {
      {"save credentials", SaveCredentials{SecretText("KEYabcdefgh01234"), SecretText("SECRETabcdefgh01234"),
                                           generation}},
      {"extension review", ReviewRentalExtension{"1", "2", "0", generation}},
      {"extension review cancel", CancelRentalExtensionReview{"review", generation}},
      {"price review", PricingControl{ReviewPrice{generation}}},
      {"stop automatic pricing", PricingControl{StopAutomaticPricing{generation}}},
  };
  for (const auto& [name, command] : commands) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(worker.driver.run(command));
    EXPECT_EQ(worker.driver.handle().snapshot().status_text, kAccountUnavailableText);
  }
  ASSERT_TRUE(worker.driver.close());
}

// A native profile whose initialization left no trace opens through the
// plaintext credentials its selector names, and those credentials load (so
// the account refresh runs and is refused); without a selector it stays
// closed.
TEST(WorkerParts, UntracedNativeProfileOpensOnlyThroughItsSelectedCredentials) {
  TempDir root;
  const auto folder = std::filesystem::path(root.path()) / "profile";
  {
    RealWorker worker(root);
    ASSERT_TRUE(worker.driver.run(CreateProfile{folder}));
    ASSERT_TRUE(worker.driver.close());
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "customer.sqlite3").string().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE bw_native_initialization;", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
  for (const auto marker : {kInitializationIntentFile, kInitializationIdentityMarker, kInitializationDatabaseMarker,
                            kInitializationCompleteMarker}) {
    std::filesystem::remove(folder / marker);
  }
  {
    RealWorker worker(root);
    ASSERT_TRUE(worker.driver.run(OpenProfile{folder}));
    EXPECT_NE(worker.driver.handle().snapshot().status_text, dispatch_texts::kOpened);
    ASSERT_TRUE(worker.driver.close());
  }
  const auto outside = std::filesystem::path(root.path()) / "outside";
  std::filesystem::create_directory(outside);
  std::filesystem::permissions(outside, std::filesystem::perms::owner_all);
  auto pair = normalize_credential_pair("KEYabcdefgh01234", "SECRETabcdefgh01234");
  ASSERT_TRUE(pair);
  auto text = encode_credential_document(*pair);
  ASSERT_TRUE(text);
  testing::write_text_file((outside / "credentials.json").string(), std::string(text->view()));
  auto location = encode_credential_location({(outside / "credentials.json").string(), CredentialProtection::Plaintext});
  ASSERT_TRUE(location);
  testing::write_text_file((folder / "credential-location.json").string(), *location);
  RealWorker worker(root);
  ASSERT_TRUE(worker.driver.run(OpenProfile{folder}));
  EXPECT_EQ(worker.driver.handle().snapshot().status_text, kAccountUnavailableText);
  ASSERT_TRUE(worker.driver.close());
}

}  // namespace
}  // namespace bw
