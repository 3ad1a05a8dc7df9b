/*
 * Checks that a copy of the application without storage can start the copy that owns it, and that
 * nothing is started when something about that copy is wrong. The set-up creates storage for the
 * first folder and then moves the world's executable to a second one, so recovery runs as the
 * second copy. The started script leaves a line in a log, which counts starts, and then writes to
 * a FIFO, which tells the test that the line is there.
 */
#include "app/storage/storage_recovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/storage/canonical_storage.h"
#include "app/storage/storage_admission.h"
#include "storage_fixture.h"

namespace bw {
namespace {

using testing::StorageWorld;

// The owning copy in world.app() with created storage, and this copy in a
// second folder. The owner's executable is a script that logs each start
// and then reports on a FIFO.
class StorageRecoveryTest : public ::testing::Test {
 public:
  void SetUp() override {
    {
      // The inner block destroys the admission, with whatever it holds of the storage, before a
      // recovery runs.
      auto admission = admit_app_storage(std::nullopt, world_.services());
      ASSERT_TRUE(admission.ok());
      ASSERT_TRUE(create_app_local_storage(*admission, world_.services()).ok());
    }
    fifo_ = world_.path("started.fifo");
    log_ = world_.path("started.log");
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    target_ = world_.app() + "/brackenway";
    write_script(target_);
    second_ = world_.make_folder("second");
    // Done after the storage was created, so the layout value still belongs to the first folder
    // while this copy runs from the second.
    world_.set_executable(second_ + "/brackenway");
  }

  void write_script(const std::string& path) {
    // The log is written first, so once the FIFO has delivered, the log line is complete. Opening
    // the FIFO for writing waits until someone has it open for reading.
    testing::write_text_file(path, "#!/bin/sh\necho started >> '" + log_ + "'\necho done > '" + fifo_ + "'\n");
    ::chmod(path.c_str(), 0700);
  }

  // Waits for the started program's report (bounded; no fixed sleep).

  std::string started_log() const {
    // A missing log reads as empty text, which means that nothing was started.
    return std::filesystem::exists(log_) ? testing::read_text_file(log_) : std::string();
  }

  // These members are public because the table's functions reach them through a
  // StorageRecoveryTest&, which C++ does not allow for protected members from the derived test
  // class.
  StorageWorld world_;
  std::string fifo_;
  std::string log_;
  std::string target_;
  std::string second_;
};

TEST_F(StorageRecoveryTest, StartsTheOwningCopyExactlyOnce) {
  // Opened before the start so that the script finds a reader. O_NONBLOCK lets this open return at
  // once although no writer is there yet.
  const int reader = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(recover_app_storage(world_.app(), world_.services()).ok());
  pollfd entry{reader, POLLIN, 0};
  ASSERT_EQ(::poll(&entry, 1, 20000), 1);
  char buffer[16];
  // poll also returns 1 when the writer has merely hung up; bytes actually read prove the report.
  EXPECT_GT(::read(reader, buffer, sizeof buffer), 0);
  ::close(reader);
  EXPECT_EQ(started_log(), "started\n");
}

TEST_F(StorageRecoveryTest, StartsNothingWhenAnyCheckFails) {
  struct Case {
    const char* name;
    std::function<void(StorageRecoveryTest&)> arrange;
    std::function<std::string(StorageRecoveryTest&)> folder;
  };
  auto owner = [](StorageRecoveryTest& t) { return t.world_.app(); };
  // The modes differ from 0700 in a write bit or in execute: 0702 lets others write, 0770 the
  // group, 0703 others in the folder, and 0600 takes away execute. The target's name comes from
  // this copy's own executable, so "other-name" finds no such file in the owner's folder.
  const std::vector<Case> cases = {
      {"target writable by others", [](StorageRecoveryTest& t) { ::chmod(t.target_.c_str(), 0702); }, owner},
      {"target writable by group", [](StorageRecoveryTest& t) { ::chmod(t.target_.c_str(), 0770); }, owner},
      {"folder writable by others", [](StorageRecoveryTest& t) { ::chmod(t.world_.app().c_str(), 0703); }, owner},
      {"target not executable", [](StorageRecoveryTest& t) { ::chmod(t.target_.c_str(), 0600); }, owner},
      {"no file of this name there",
       [](StorageRecoveryTest& t) { t.world_.set_executable(t.second_ + "/other-name"); }, owner},
      {"target is a link",
       [](StorageRecoveryTest& t) {
         // The link leads to the same script, so being a link is the sole reason to refuse it.
         std::filesystem::rename(t.target_, t.target_ + ".real");
         std::filesystem::create_symlink(t.target_ + ".real", t.target_);
       },
       owner},
      {"another folder than the refusal names", [](StorageRecoveryTest&) {},
       [](StorageRecoveryTest& t) { return t.second_; }},
      {"admission now succeeds", [](StorageRecoveryTest& t) { t.world_.set_executable(t.target_); }, owner},
      {"the owner lost its canonical storage",
       [](StorageRecoveryTest& t) { std::filesystem::remove(t.world_.layout_value_path()); }, owner},
  };
  // The start of each round restores the script, the folder's mode and the executable path. The
  // layout value is not restored, so the row that removes it has to stay last.
  for (const Case& c : cases) {
    StorageRecoveryTest& t = *this;
    write_script(target_);
    ::chmod(world_.app().c_str(), 0700);
    world_.set_executable(second_ + "/brackenway");
    c.arrange(t);
    auto recovered = recover_app_storage(c.folder(t), world_.services());
    ASSERT_FALSE(recovered.ok()) << c.name;
    EXPECT_EQ(recovered.error(), storage_needs_recovery()) << c.name;
    EXPECT_EQ(started_log(), "") << c.name;
    // The link goes before the original is moved back; otherwise the next write_script would write
    // through it.
    if (std::filesystem::is_symlink(target_)) {
      std::filesystem::remove(target_);
      std::filesystem::rename(target_ + ".real", target_);
    }
  }
}

TEST_F(StorageRecoveryTest, TargetReplacedBetweenOpenAndStartIsNotStarted) {
  auto folder = bind_directory_path(world_.app());
  ASSERT_TRUE(folder.ok());
  // Holds the original file. After the rename below, the name leads to another file with equal
  // text and mode, so only identity can tell them apart.
  auto target = open_file_exclusive_read(target_);
  ASSERT_TRUE(target.ok());
  const std::string replacement = world_.app() + "/replacement";
  write_script(replacement);
  std::filesystem::rename(replacement, target_);
  // Called directly because recover_app_storage takes just a folder and gives a test no moment
  // between opening and starting.
  auto started = start_held_application(*folder, *target);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), storage_needs_recovery());
  EXPECT_EQ(started_log(), "");
}

}  // namespace
}  // namespace bw
