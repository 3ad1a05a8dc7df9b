// Copy and upgrade tried again after a first try that failed, on the worker
// as the application builds it: the real dispatcher and storage gate over
// an admitted earlier data location. Whatever ended the first try (the
// earlier database briefly away, a full disk, the owner's Stop, a crash),
// the same command imports, in the same run and after a restart, the
// earlier profile is never written, and one snapshot folder is left.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/common/command_progress.h"
#include "app/storage/copy_import_run.h"
#include "app/storage/storage_paths.h"
#include "production_worker.h"
#include "profile/store/errors/fault_point.h"
#include "testing/earlier_profile/earlier_profile.h"
#include "testing/fault_point_child.h"
#include "testing/full_disk/small_volume.h"
#include "testing/hex_decode.h"
#include "testing/test_keys.h"

namespace bw::worker_test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSnapshotPrefix = "brackenway-import-source-";

// Every file below `folder` with its bytes, to show the earlier profile
// was only read.
std::map<std::string, std::string> retry_tree_of(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files[fs::relative(entry.path(), folder).string()] = testing::read_text_file(entry.path().string());
  }
  return files;
}

enum class FirstTry { DatabaseAway, DiskFull, Stopped };

struct RetryCase {
  const char* name;
  FirstTry first;
  bool restart = false;    // the window closed and started again between the tries
  std::uint64_t room = 0;  // bytes left free on the application's disk
  // The disk the full-disk sentence names: the first write without room
  // goes to the backups folder, or to the application's own folders.
  bool backups_disk = false;
  // The room runs out while the import's own storage (the data folder tree
  // and its layout record) is made, before any snapshot.
  bool storage_step = false;
  bool files = false;  // `room` counts the files that can still be made, not bytes
};

class CopyImportRetry : public ProductionWorker {
 protected:
  void SetUp() override {
    FakeMrrTest::SetUp();
    world_.make_folder("share/Velmorant");
    const auto seed = from_hex(testing::kInstallationSeedHex);
    ASSERT_TRUE(seed.has_value());
    auto key = IdentitySigningKey::from_seed(*seed);
    ASSERT_TRUE(key.ok());
    auto credentials = normalize_credential_pair(fake_mrr_->account().api_key, fake_mrr_->account().api_secret);
    ASSERT_TRUE(credentials.ok());
    ASSERT_EQ(testing::lay_out_earlier_profile(earlier(), protection_, *key, *credentials), "");
    world_.set_env("XDG_DATA_HOME", world_.path("share"));
    earlier_files_ = retry_tree_of(earlier());
  }

  // The application in a folder of `folder`, as an owner unpacks it there.
  void install_in(const std::string& folder) {
    const std::string app = folder + "/app";
    fs::create_directory(app);
    fs::permissions(app, fs::perms::owner_all);
    fs::copy_file(world_.executable(), app + "/brackenway");
    world_.set_executable(app + "/brackenway");
  }

  // A start of the program, and the first command its window sends.
  void start() {
    start_worker();
    ASSERT_EQ(first_command_, FirstProfileCommand::OpenProfile);
    run(OpenProfile{profile_folder_});
    ASSERT_EQ(worker_.snapshot.status_text, dispatch_texts::kImportOffered);
  }

  std::string earlier() const { return world_.path("share/Velmorant/Brackenway"); }
  std::string backups() const { return (fs::path(profile_folder_).parent_path() / "backups").string(); }

  std::vector<std::string> snapshot_folders() const {
    std::vector<std::string> found;
    if (!fs::exists(backups())) return found;
    for (const auto& entry : fs::directory_iterator(backups())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(kSnapshotPrefix)) found.push_back(name);
    }
    return found;
  }

  // The failed try as the window reads it: the failure's sentence, and
  // Copy and upgrade still offered.
  void expect_offered_again(const StorageStatus& outcome) {
    ASSERT_FALSE(outcome);
    worker_loop_report(outcome.error());
    EXPECT_FALSE(dispatcher_->is_profile_open());
    EXPECT_EQ(worker_.snapshot.profile_status, status_byte(S::TransferNeeded)) << worker_.snapshot.status_text;
  }
  void worker_loop_report(const StorageError& failure) { dispatcher_->report_command_failure(worker_, failure); }

  // The import that follows: it completes, from a single snapshot.
  void expect_imported() {
    auto imported = send(ImportProfileCopy{true});
    ASSERT_TRUE(imported) << static_cast<int>(imported.error().kind) << " "
                          << static_cast<int>(imported.error().profile.kind) << " " << imported.error().detail;
    EXPECT_EQ(worker_.snapshot.status_text, dispatch_texts::kImported);
    EXPECT_EQ(worker_.snapshot.profile_status, status_byte(S::Open));
    EXPECT_TRUE(worker_.snapshot.credentials_configured);
    EXPECT_EQ(snapshot_folders().size(), 1u);
    EXPECT_EQ(retry_tree_of(earlier()), earlier_files_) << "the earlier profile was written";
  }

  // Stop pressed while the window shows the snapshot's progress, once the
  // snapshot folder it names is there.
  StorageStatus stopped_during_the_snapshot() {
    StorageStatus outcome = Ok<StorageError>();
    std::thread worker([&] { outcome = send(ImportProfileCopy{true}); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    for (;;) {
      const CommandProgress shown = read_command_progress(control_);
      if (shown.text == kSnapshotProgressText && fs::exists(shown.detail)) break;
      if (std::chrono::steady_clock::now() > until) break;
      std::this_thread::yield();
    }
    control_.stop_requested->store(true);
    worker.join();
    control_.stop_requested->store(false);
    return outcome;
  }

  std::map<std::string, std::string> earlier_files_;
};

class CopyImportRetryCase : public CopyImportRetry, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(CopyImportRetryCase, TheSameCommandAgainImportsFromOneSnapshot) {
  const RetryCase& c = GetParam();
  std::optional<testing::SmallVolume> volume;
  if (c.first == FirstTry::DiskFull) {
    volume.emplace(32U << 20, 4096);
    if (!volume->mounted()) GTEST_SKIP() << volume->why_not();
    install_in(volume->path());
  }
  ASSERT_NO_FATAL_FAILURE(start());

  const std::string database = earlier() + "/customer.sqlite3";
  const std::string away = world_.path("customer.sqlite3.away");
  StorageStatus first = Ok<StorageError>();
  switch (c.first) {
    case FirstTry::DatabaseAway:
      fs::rename(database, away);
      first = send(ImportProfileCopy{true});
      fs::rename(away, database);
      break;
    case FirstTry::DiskFull:
      ASSERT_TRUE(c.files ? volume->fill_files_leaving(c.room) : volume->fill_leaving(c.room));
      first = send(ImportProfileCopy{true});
      break;
    case FirstTry::Stopped:
      first = stopped_during_the_snapshot();
      break;
  }
  ASSERT_NO_FATAL_FAILURE(expect_offered_again(first));
  const std::string& said = worker_.snapshot.status_text;
  switch (c.first) {
    case FirstTry::DatabaseAway:
      EXPECT_EQ(said, kCopyImportRetryText);
      break;
    case FirstTry::DiskFull:
      EXPECT_TRUE(is_disk_full(first.error())) << static_cast<int>(first.error().kind);
      // No profile is there yet: the folder named is where the copy goes.
      if (c.backups_disk) {
        EXPECT_TRUE(said.starts_with("The disk that holds the backup folder is full")) << said;
      } else {
        EXPECT_EQ(said, "The disk that holds " + profile_folder_ +
                            " is full, so the earlier profile was not copied there. Nothing was imported and the "
                            "earlier profile is unchanged. Free space on that disk, then try again.");
      }
      EXPECT_TRUE(said.ends_with("Free space on that disk, then try again.")) << said;
      if (c.storage_step) {
        const fs::path app = fs::path(profile_folder_).parent_path().parent_path();
        EXPECT_TRUE(fs::exists(app / kImportRecordName)) << "stopped before the import record";
        EXPECT_FALSE(fs::exists(world_.layout_value_path())) << "stopped after the storage was marked";
      }
      volume->free_space();
      break;
    case FirstTry::Stopped:
      EXPECT_EQ(first.error().kind, StorageErrorKind::Cancelled);
      EXPECT_TRUE(said.starts_with("Stopped before migration commit.")) << said;
      break;
  }
  EXPECT_EQ(snapshot_folders(), std::vector<std::string>{}) << "the failed try's snapshot was left";

  if (c.restart) {
    ASSERT_NO_FATAL_FAILURE(start());
  }
  expect_imported();
}

// The rooms stop the first try at each of its writes in turn: the import
// record (no room at all), the storage's layout record (one page, which the
// import record takes) and its data folder (one file, the same), the
// snapshot's working copy and its backup, the candidate's recovery backup,
// and the cutover itself.
INSTANTIATE_TEST_SUITE_P(EveryFirstTry, CopyImportRetryCase,
                         ::testing::Values(RetryCase{"DatabaseAway", FirstTry::DatabaseAway},
                                           RetryCase{"DatabaseAwayThenRestart", FirstTry::DatabaseAway, true},
                                           RetryCase{"NoRoom", FirstTry::DiskFull, false, 0},
                                           RetryCase{"NoRoomThenRestart", FirstTry::DiskFull, true, 0},
                                           RetryCase{"Room4KiB", FirstTry::DiskFull, false, 4U << 10, false, true},
                                           RetryCase{"Room4KiBThenRestart", FirstTry::DiskFull, true, 4U << 10, false,
                                                     true},
                                           RetryCase{"OneFileLeft", FirstTry::DiskFull, false, 1, false, true, true},
                                           RetryCase{"Room16KiB", FirstTry::DiskFull, false, 16U << 10, true},
                                           RetryCase{"Room96KiB", FirstTry::DiskFull, false, 96U << 10, true},
                                           RetryCase{"Room96KiBThenRestart", FirstTry::DiskFull, true, 96U << 10, true},
                                           RetryCase{"Room256KiB", FirstTry::DiskFull, false, 256U << 10, true},
                                           RetryCase{"Room384KiB", FirstTry::DiskFull, false, 384U << 10},
                                           RetryCase{"Room384KiBThenRestart", FirstTry::DiskFull, true, 384U << 10},
                                           RetryCase{"Stopped", FirstTry::Stopped},
                                           RetryCase{"StoppedThenRestart", FirstTry::Stopped, true}),
                         [](const ::testing::TestParamInfo<RetryCase>& tried) {
                           return std::string(tried.param.name);
                         });

// The program killed right after the import's storage was created and
// marked, before any snapshot: the next start admits the import under way
// and the same command finishes it.
TEST_F(CopyImportRetry, AnImportKilledRightAfterItsStorageWasMarkedIsFinishedAfterTheRestart) {
  ASSERT_NO_FATAL_FAILURE(start());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    arm_fault_point(kImportStorageMarkedFault);
    (void)send(ImportProfileCopy{true});
    ::_exit(0);  // the point was never reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(killed_at_fault_point(status)) << status;
  ASSERT_TRUE(fs::exists(world_.layout_value_path())) << "killed before the storage was marked";
  EXPECT_EQ(snapshot_folders(), std::vector<std::string>{});

  ASSERT_NO_FATAL_FAILURE(start());
  expect_imported();
}

}  // namespace
}  // namespace bw::worker_test
