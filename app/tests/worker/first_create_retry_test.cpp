// The first Create of a fresh installation, on the worker as the
// application builds it (the real dispatcher and storage gate), on a disk
// that runs out of room part way: the window names the disk and the way
// on, nothing the owner had is touched, and once room is freed the same
// command creates the profile, in the same run and after a restart.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/storage/canonical_storage.h"
#include "app/worker/failure_report.h"
#include "production_worker.h"
#include "profile/store/errors/fault_point.h"
#include "testing/fault_point_child.h"
#include "testing/full_disk/small_volume.h"

namespace bw::worker_test {
namespace {

namespace fs = std::filesystem;

// Every entry below `folder` but the volume's filler, files with their
// bytes, so that a refused try can be shown to have left it as it was.
std::map<std::string, std::string> first_create_tree(const std::string& folder) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), folder).string();
    if (name == "filler") {
      it.disable_recursion_pending();
      continue;
    }
    entries[name] = it->is_regular_file() ? testing::read_text_file(it->path().string()) : "(folder)";
  }
  return entries;
}

// The names below `folder`, to show what a try left in the data folder.
std::vector<std::string> names_below(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What a creation that stopped once the layout value was written leaves:
// the tree and its record, no nonce store and no binding.
const std::vector<std::string> kPublishedTree = {"authority", "backups", "journals",       "layout.json",
                                                 "logs",      "updates", "updates/staging"};

class FirstCreate : public ProductionWorker {
 protected:
  void SetUp() override { FakeMrrTest::SetUp(); }

  // The application unpacked in a folder of `folder`, beside a file of
  // the owner's that nothing may touch.
  void install_in(const std::string& folder) {
    app_ = folder + "/app";
    fs::create_directory(app_);
    fs::permissions(app_, fs::perms::owner_all);
    fs::copy_file(world_.executable(), app_ + "/brackenway");
    testing::write_text_file(app_ + "/owner-notes.txt", "the owner's own");
    world_.set_executable(app_ + "/brackenway");
  }

  // A start of the program on a fresh installation: its window's first
  // command creates.
  void start() {
    start_worker();
    ASSERT_EQ(first_command_, FirstProfileCommand::CreateProfile);
  }

  // The Create that follows: the profile is made, and the next start opens it.
  void expect_created() {
    StorageStatus created = send(CreateProfile{profile_folder_});
    ASSERT_TRUE(created) << static_cast<int>(created.error().kind) << " " << created.error().detail;
    EXPECT_TRUE(dispatcher_->is_profile_open()) << worker_.snapshot.status_text;
    EXPECT_TRUE(worker_.snapshot.status_text.starts_with(dispatch_texts::kCreated)) << worker_.snapshot.status_text;
    EXPECT_EQ(testing::read_text_file(app_ + "/owner-notes.txt"), "the owner's own");
    start_worker();
    ASSERT_EQ(first_command_, FirstProfileCommand::OpenProfile);
    run(OpenProfile{profile_folder_});
    EXPECT_TRUE(dispatcher_->is_profile_open()) << worker_.snapshot.status_text;
  }

  std::string app_;
};

struct FirstCreateCase {
  const char* name;
  std::uint64_t room;  // what is left free on the application's disk
  bool files;          // `room` counts files that can still be made, not bytes
  bool restart;        // the window closed and started again between the tries
  // The room ran out after the layout value named the storage: the tree
  // stays, and the next Create completes it.
  bool published = false;
  // The data folder an owner made ready beforehand (empty, a mount point
  // say): the creation takes it over and never removes it.
  bool owners_folder = false;
  // The storage was made and the room ran out in the profile's own set-up:
  // the set-up takes its folder away and the storage's completion back.
  bool profile_step = false;
};

class FirstCreateRetry : public FirstCreate, public ::testing::WithParamInterface<FirstCreateCase> {};

TEST_P(FirstCreateRetry, CreateAgainOnceRoomIsFreed) {
  const FirstCreateCase& c = GetParam();
  testing::SmallVolume volume(32U << 20, 4096);
  if (!volume.mounted()) GTEST_SKIP() << volume.why_not();
  install_in(volume.path());
  if (c.owners_folder) fs::create_directory(app_ + "/data");
  const auto before = first_create_tree(app_);

  ASSERT_TRUE(c.files ? volume.fill_files_leaving(c.room) : volume.fill_leaving(c.room));
  ASSERT_NO_FATAL_FAILURE(start());
  WorkerCommand create = CreateProfile{profile_folder_};
  StorageStatus first = send(create);
  // The storage's refusal is the gate's own answer; the set-up's failure is
  // reported as the worker loop reports a failed command.
  ASSERT_EQ(first.ok(), !c.profile_step) << static_cast<int>(first.error().kind);
  if (!first) {
    EXPECT_TRUE(is_disk_full(first.error())) << static_cast<int>(first.error().kind);
    report_failed_command(*dispatcher_, worker_, create, first.error());
  }
  EXPECT_FALSE(dispatcher_->is_profile_open());
  const std::string& said = worker_.snapshot.status_text;
  EXPECT_TRUE(said.starts_with("The disk that holds " + app_)) << said;
  EXPECT_TRUE(said.ends_with("Free space on that disk, then try again.")) << said;
  if (c.profile_step) {
    EXPECT_EQ(said, "The disk that holds " + app_ +
                        "/data is full, so the new profile was not set up there. Nothing was lost. Free space on "
                        "that disk, then try again.");
  } else {
    EXPECT_NE(said.find(" is full, so app-local storage was not set up there."), std::string::npos) << said;
  }
  EXPECT_FALSE(fs::exists(profile_folder_)) << "the failed set-up left its folder";
  EXPECT_FALSE(worker_.snapshot.setup_interrupted) << "nothing is left to resume";
  EXPECT_EQ(worker_.snapshot.profile_status, status_byte(S::CreateOrChoose)) << "Create is offered again";
  EXPECT_EQ(fs::exists(world_.layout_value_path()), c.published);
  if (c.published) {
    EXPECT_EQ(names_below(app_ + "/data"), kPublishedTree);
  } else {
    EXPECT_EQ(first_create_tree(app_), before) << "the failed try left what it made, or touched the owner's";
  }

  volume.free_space();
  if (c.restart) {
    ASSERT_NO_FATAL_FAILURE(start());
  }
  expect_created();
}

// The rooms stop the first try at each of its steps in turn: the write
// probe (no file left at all), the layout folders (the data folder and two
// of them made), the layout record (no byte left), and once the layout
// value is written the nonce store (eight files left: the tree and its
// record take them) and its binding (nine files, or one page). With the
// storage made, the profile's set-up meets the full disk at its folder
// (ten files: the storage takes them all), after its identity file
// (16 KiB: the storage's two records and the set-up's intent take three
// pages) and inside the store's creation (64 KiB: the markers and the empty
// store made).
INSTANTIATE_TEST_SUITE_P(
    EveryStep, FirstCreateRetry,
    ::testing::Values(
        FirstCreateCase{"NoFileLeft", 0, true, false}, FirstCreateCase{"NoFileLeftThenRestart", 0, true, true},
        FirstCreateCase{"ThreeFilesLeft", 3, true, false}, FirstCreateCase{"ThreeFilesLeftThenRestart", 3, true, true},
        FirstCreateCase{"NoByteLeft", 0, false, false}, FirstCreateCase{"NoByteLeftThenRestart", 0, false, true},
        FirstCreateCase{"NoByteLeftInTheOwnersFolder", 0, false, false, false, true},
        FirstCreateCase{"NoByteLeftInTheOwnersFolderThenRestart", 0, false, true, false, true},
        FirstCreateCase{"EightFilesLeft", 8, true, false, true},
        FirstCreateCase{"EightFilesLeftThenRestart", 8, true, true, true},
        FirstCreateCase{"NineFilesLeft", 9, true, false, true},
        FirstCreateCase{"OnePageLeft", 4U << 10, false, false, true},
        FirstCreateCase{"OnePageLeftThenRestart", 4U << 10, false, true, true},
        FirstCreateCase{"TenFilesLeft", 10, true, false, true, false, true},
        FirstCreateCase{"TenFilesLeftThenRestart", 10, true, true, true, false, true},
        FirstCreateCase{"SixteenKiBLeft", 16U << 10, false, false, true, false, true},
        FirstCreateCase{"SixteenKiBLeftThenRestart", 16U << 10, false, true, true, false, true},
        FirstCreateCase{"SixtyFourKiBLeft", 64U << 10, false, false, true, false, true},
        FirstCreateCase{"SixtyFourKiBLeftThenRestart", 64U << 10, false, true, true, false, true}),
    [](const ::testing::TestParamInfo<FirstCreateCase>& tried) { return std::string(tried.param.name); });

// The program killed part way through the first Create: the next start
// offers Create again, and it makes the profile.
TEST_F(FirstCreate, ACreationKilledPartWayIsCreatedAfterTheRestart) {
  struct Crash {
    std::string_view point;
    std::vector<std::string> left;  // in the data folder
    bool published;
  };
  const Crash crashes[] = {
      {kCreationDataFolderMadeFault, {}, false},
      {kCreationLayoutFoldersMadeFault,
       {"authority", "backups", "journals", "logs", "updates", "updates/staging"},
       false},
      {kCreationLayoutFileWrittenFault,
       {"authority", "backups", "journals", "layout.json", "logs", "updates", "updates/staging"},
       false},
      {kCreationLayoutValueWrittenFault, kPublishedTree, true},
      {kCreationNonceStoreMadeFault,
       {"authority", "authority/provider-nonce.sqlite3", "backups", "journals", "layout.json", "logs", "updates",
        "updates/staging"},
       true},
  };
  for (const Crash& crash : crashes) {
    SCOPED_TRACE(crash.point);
    install_in(world_.make_folder("crash-" + std::string(crash.point)));
    ASSERT_NO_FATAL_FAILURE(start());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      arm_fault_point(crash.point);
      (void)send(CreateProfile{profile_folder_});
      ::_exit(0);  // the point was never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(killed_at_fault_point(status)) << status;
    EXPECT_EQ(names_below(app_ + "/data"), crash.left);
    EXPECT_EQ(fs::exists(world_.layout_value_path()), crash.published);

    ASSERT_NO_FATAL_FAILURE(start());
    expect_created();
    // The next crash in an installation of its own, for a user without storage.
    fs::remove_all(fs::path(world_.layout_value_path()).parent_path());
  }
}

}  // namespace
}  // namespace bw::worker_test
