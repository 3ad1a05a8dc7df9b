#include "platform/files/bound_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "testing/full_disk/small_volume.h"
#include "core/json/json.h"
#include "testing/wipe_counter.h"
#include "platform/tests/files/file_binding_support.h"
#include "platform/tests/platform_error_support.h"

namespace bw {
namespace {

using testing::read_text_file;
using testing::TempDir;
using testing::write_text_file;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }
std::string text_of(const SecretBytes& bytes) { return {bytes.begin(), bytes.end()}; }

using Opener = std::function<PlatformResult<BoundFile>(std::string_view)>;

const std::vector<std::pair<const char*, Opener>>& all_opens() {
  static const std::vector<std::pair<const char*, Opener>> opens = {
      {"shared_read", open_file_shared_read},
      {"exclusive_read", open_file_exclusive_read},
      {"for_update", open_file_for_update},
  };
  return opens;
}

class BoundFileTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(BoundFileTest, OpenBindsTheFileIdentity) {
  const std::string path = dir / "a.txt";
  write_text_file(path, "hello");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  for (const auto& [name, open] : all_opens()) {
    auto file = open(dir.path() + "//./a.txt");
    ASSERT_TRUE(file.ok()) << name << " " << platform_error_name(file.error());
    EXPECT_TRUE(file->bound());
    EXPECT_EQ(file->path(), path) << name;  // the kernel's final path, not the text given
    EXPECT_EQ(file->file_index(), static_cast<std::uint64_t>(st.st_ino));
    EXPECT_TRUE(recheck_bound_file(*file).ok());
  }
  auto first = open_file_shared_read(path);
  auto second = open_file_shared_read(path);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->volume_serial(), second->volume_serial());
  EXPECT_TRUE(same_file_binding(file_binding_of(*first), file_binding_of(*second)));
}

TEST_F(BoundFileTest, UnsafePathsAreRefusedBeforeAnyOpen) {
  write_text_file(dir / "a.txt", "x");
  const std::filesystem::path previous = std::filesystem::current_path();
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  const std::string unsafe[] = {"a.txt", "./a.txt", "new.txt", dir.path() + "/../" + "a.txt", "",
                                dir / "new.txt" + '\0'};
  for (const std::string& path : unsafe) {
    for (const auto& [name, open] : all_opens()) {
      auto file = open(path);
      ASSERT_FALSE(file.ok()) << name << " " << path;
      EXPECT_EQ(file.error(), PlatformError::Unsafe) << name << " " << path;
    }
    EXPECT_EQ(create_new_file_no_follow(path).error(), PlatformError::Unsafe);
    EXPECT_EQ(open_update_handle(path, true).error(), PlatformError::Unsafe);
  }
  std::filesystem::current_path(previous);
  EXPECT_FALSE(std::filesystem::exists(dir / "new.txt"));
}

TEST_F(BoundFileTest, LinksDirectoriesAndFifosAreNeverBound) {
  write_text_file(dir / "target", "x");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const auto& [name, open] : all_opens()) {
    EXPECT_EQ(open(dir / "link").error(), PlatformError::Unsafe) << name;
    EXPECT_EQ(open(dir / "sub").error(), PlatformError::Unsafe) << name;
    // Opened without blocking (no writer exists) and refused as no disk file.
    EXPECT_EQ(open(dir / "fifo").error(), PlatformError::Io) << name;
  }
  // A new file is never created through a link, not even a dangling one.
  ASSERT_EQ(::symlink((dir / "absent").c_str(), (dir / "dangling").c_str()), 0);
  EXPECT_EQ(create_new_file_no_follow(dir / "dangling").error(), PlatformError::AlreadyExists);
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

TEST_F(BoundFileTest, MissingFilesAndExistingTargets) {
  write_text_file(dir / "plain", "keep");
  EXPECT_EQ(open_file_shared_read(dir / "absent").error(), PlatformError::NotFound);
  EXPECT_EQ(open_file_for_update(dir / "none/absent").error(), PlatformError::NotFound);
  EXPECT_EQ(open_file_exclusive_read(dir / "plain/below").error(), PlatformError::NotFound);  // ENOTDIR
  EXPECT_EQ(create_new_file_no_follow(dir / "plain").error(), PlatformError::AlreadyExists);
  EXPECT_EQ(open_update_handle(dir / "plain", true).error(), PlatformError::AlreadyExists);
  EXPECT_EQ(read_text_file(dir / "plain"), "keep");

  auto created = create_new_file_no_follow(dir / "new");
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(created->path(), dir / "new");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(BoundFileTest, LocksStandInForShareModes) {
  const std::string path = dir / "f";
  write_text_file(path, "x");
  {
    auto reader = open_file_shared_read(path);
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(open_file_for_update(path).error(), PlatformError::InUse);
    EXPECT_EQ(open_update_handle(path, false).error(), PlatformError::InUse);
  }
  {
    auto first = open_file_exclusive_read(path);
    auto second = open_file_exclusive_read(path);
    EXPECT_TRUE(first.ok() && second.ok());
  }
  auto writer = open_file_for_update(path);
  ASSERT_TRUE(writer.ok());
  EXPECT_EQ(open_file_shared_read(path).error(), PlatformError::InUse);
  // Another process sees the same conflict, and the lock goes with the holder.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool in_use = open_file_exclusive_read(path).error() == PlatformError::InUse;
    ::_exit(in_use ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  { BoundFile released = std::move(writer).value(); }
  EXPECT_TRUE(open_file_shared_read(path).ok());
}

TEST_F(BoundFileTest, MovedFileIsChangedThenNotBound) {
  write_text_file(dir / "a", "x");
  auto file = open_file_shared_read(dir / "a");
  ASSERT_TRUE(file.ok());
  ASSERT_EQ(std::rename((dir / "a").c_str(), (dir / "b").c_str()), 0);
  EXPECT_EQ(recheck_bound_file(*file).error(), PlatformError::Changed);
  EXPECT_FALSE(file->bound());
  EXPECT_EQ(recheck_bound_file(*file).error(), PlatformError::NotBound);
  EXPECT_EQ(read_bound_file(*file, 10).error(), PlatformError::NotBound);
  // Moving it back does not bind it again.
  ASSERT_EQ(std::rename((dir / "b").c_str(), (dir / "a").c_str()), 0);
  EXPECT_EQ(recheck_bound_file(*file).error(), PlatformError::NotBound);
}

TEST_F(BoundFileTest, MovedParentDirectoryIsChanged) {
  ASSERT_EQ(::mkdir((dir / "d").c_str(), 0700), 0);
  write_text_file(dir / "d/a", "x");
  auto file = open_file_exclusive_read(dir / "d/a");
  ASSERT_TRUE(file.ok());
  ASSERT_EQ(std::rename((dir / "d").c_str(), (dir / "e").c_str()), 0);
  EXPECT_EQ(recheck_bound_file(*file).error(), PlatformError::Changed);
  EXPECT_EQ(recheck_bound_file(*file).error(), PlatformError::NotBound);
}

TEST_F(BoundFileTest, ReplacedFileIsDetected) {
  // The bound file survives under another name while a new file takes its
  // place: its identity now names another path.
  write_text_file(dir / "a", "old");
  auto kept = open_file_shared_read(dir / "a");
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(::link((dir / "a").c_str(), (dir / "a.bak").c_str()), 0);
  write_text_file(dir / "new", "new");
  ASSERT_EQ(std::rename((dir / "new").c_str(), (dir / "a").c_str()), 0);
  EXPECT_EQ(recheck_bound_file(*kept).error(), PlatformError::Changed);
  EXPECT_EQ(recheck_bound_file(*kept).error(), PlatformError::NotBound);

  // Replaced with nothing left of the bound file: a deleted file (link
  // count 0) is unsafe to use.
  auto gone = open_file_shared_read(dir / "a");
  ASSERT_TRUE(gone.ok());
  write_text_file(dir / "newer", "newer");
  ASSERT_EQ(std::rename((dir / "newer").c_str(), (dir / "a").c_str()), 0);
  EXPECT_EQ(recheck_bound_file(*gone).error(), PlatformError::Unsafe);
  EXPECT_EQ(read_bound_file(*gone, 100).error(), PlatformError::NotBound);
}

TEST_F(BoundFileTest, ReadLimits) {
  write_text_file(dir / "empty", "");
  write_text_file(dir / "ten", "0123456789");
  auto empty = open_file_shared_read(dir / "empty");
  auto ten = open_file_shared_read(dir / "ten");
  ASSERT_TRUE(empty.ok() && ten.ok());
  EXPECT_EQ(read_bound_file(*ten, 0).error(), PlatformError::InvalidInput);
  EXPECT_EQ(read_bound_file(*ten, kMaxBoundFileRead + 1).error(), PlatformError::InvalidInput);
  auto none = read_bound_file(*empty, 1);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  auto whole = read_bound_file(*ten, 10);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(text_of(*whole), "0123456789");
  EXPECT_EQ(read_bound_file(*ten, 9).error(), PlatformError::InvalidInput);
  EXPECT_TRUE(ten->bound());
  // The position is reset: a second read gives the whole file again.
  auto again = read_bound_file(*ten, kMaxBoundFileRead);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(text_of(*again), "0123456789");
}

TEST_F(BoundFileTest, FileLongerThanItsSizeIsCutOffAndWiped) {
  // A proc file reports size 0 yet reads as hundreds of bytes: the same as a
  // file that grew between the size check and the read.
  auto file = open_file_shared_read("/proc/self/status");
  ASSERT_TRUE(file.ok()) << platform_error_name(file.error());
  const std::size_t wiped_before = wiped_bytes_for_testing();
  EXPECT_EQ(read_bound_file(*file, 16).error(), PlatformError::InvalidInput);
  EXPECT_GE(wiped_bytes_for_testing() - wiped_before, 17u);  // the whole buffer, limit + 1 bytes
  EXPECT_TRUE(file->bound());
}

TEST_F(BoundFileTest, WriteNewFileVerified) {
  const std::vector<std::uint8_t> empty;
  const std::vector<std::uint8_t> too_long(kMaxBoundFileRead + 1, 'a');
  EXPECT_EQ(write_new_file_verified(dir / "x", empty).error(), PlatformError::InvalidInput);
  EXPECT_EQ(write_new_file_verified(dir / "x", too_long).error(), PlatformError::InvalidInput);
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));

  const std::vector<std::uint8_t> largest(kMaxBoundFileRead, 'b');
  auto file = write_new_file_verified(dir / "x", largest);
  ASSERT_TRUE(file.ok()) << platform_error_name(file.error());
  EXPECT_TRUE(file->bound());
  EXPECT_EQ(file->path(), dir / "x");
  EXPECT_EQ(read_text_file(dir / "x"), std::string(kMaxBoundFileRead, 'b'));
  // The new file is held under update access: nobody else opens it meanwhile.
  EXPECT_EQ(open_file_shared_read(dir / "x").error(), PlatformError::InUse);

  write_text_file(dir / "old", "keep");
  EXPECT_EQ(write_new_file_verified(dir / "old", bytes_of("other")).error(), PlatformError::AlreadyExists);
  EXPECT_EQ(read_text_file(dir / "old"), "keep");
}

// A record the disk had no room for leaves no empty or part-written file
// that would stand for it: once room is freed the same name is written.
TEST(WriteNewFileVerifiedOnAFullDisk, LeavesNothingAndTheNextTryWrites) {
  testing::SmallVolume volume(1U << 20, 64);
  if (!volume.mounted()) GTEST_SKIP() << volume.why_not();
  const std::string path = volume.path() + "/record.json";
  const std::vector<std::uint8_t> record(6000, 'r');
  ASSERT_TRUE(volume.fill_leaving(4096));
  auto refused = write_new_file_verified(path, record);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), PlatformError::NoSpace);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
  volume.free_space();
  auto written = write_new_file_verified(path, record);
  ASSERT_TRUE(written.ok()) << platform_error_name(written.error());
  EXPECT_EQ(read_text_file(path), std::string(6000, 'r'));
}

TEST_F(BoundFileTest, RawUpdateHandleIsBoundByItsCaller) {
  auto fd = open_update_handle(dir / "raw", true);
  ASSERT_TRUE(fd.ok());
  ASSERT_TRUE(write_all(fd->get(), bytes_of("abc")).ok());
  ASSERT_TRUE(flush_handle(fd->get()).ok());
  auto file = bind_open_file(std::move(fd).value());
  ASSERT_TRUE(file.ok());
  auto content = read_bound_file(*file, 3);
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(text_of(*content), "abc");
  EXPECT_EQ(open_update_handle(dir / "raw", false).error(), PlatformError::InUse);
}

TEST(FileBinding, JsonRoundTripAndStrictReading) {
  const FileBinding binding{4000000000u, 18446744073709551615ull, "/data/profile/a.json"};
  EXPECT_EQ(*file_binding_json_text(binding),
            R"({"volume_serial":4000000000,"file_index":18446744073709551615,"resolved_path":"/data/profile/a.json"})");
  auto json = file_binding_to_json(binding);
  ASSERT_TRUE(json.has_value());
  auto back = file_binding_from_json(*json);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(same_file_binding(*back, binding));
  EXPECT_TRUE(same_file_binding(*back, {4000000000u, 18446744073709551615ull, "/data//profile/a.json/"}));
  EXPECT_FALSE(same_file_binding(*back, {4000000000u, 1, "/data/profile/a.json"}));

  Json wide = *json;
  wide["volume_serial"] = 4294967296ull;
  EXPECT_FALSE(file_binding_from_json(wide).has_value());
  Json extra = *json;
  extra["x"] = 1;
  EXPECT_FALSE(file_binding_from_json(extra).has_value());
  Json relative = *json;
  relative["resolved_path"] = "data/a.json";
  EXPECT_FALSE(file_binding_from_json(relative).has_value());
  EXPECT_FALSE(file_binding_to_json({1, 2, "/bad\xff"}).has_value());
  EXPECT_FALSE(file_binding_json_text({1, 2, "/bad\xff"}).has_value());
}

}  // namespace
}  // namespace bw
