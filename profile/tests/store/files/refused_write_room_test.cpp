// A write the disk refused gives its room back, on a real small volume:
// fill it, try, free the room, try again. The second try succeeds and
// nothing of the first is left, and a full disk is named as the disk.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/sha.h"
#include "profile/backup/backup_folders.h"
#include "profile/migration/cutover/cutover_files.h"
#include "profile/store/files/durable_files.h"
#include "profile/store/files/made_entries.h"
#include "testing/full_disk/small_volume.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> entries_of(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class RefusedWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!volume_.mounted()) GTEST_SKIP() << volume_.why_not();
  }
  std::string on_volume(const std::string& name) const { return volume_.path() + "/" + name; }
  testing::SmallVolume volume_{256U << 10, 64};
};

// On a 256 KiB volume a 512 KiB file is refused as the full disk and taken
// away again, with every block it had; then a 200 KiB file fits.
TEST_F(RefusedWrite, NewFileGivesItsRoomBack) {
  const std::uint64_t free_before = volume_.free_bytes();
  const std::string too_large(512U << 10, 'a');
  const auto refused = write_new_file_durably(on_volume("journal.new"), bytes_of(too_large));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ProfileErrorKind::DiskFull);
  EXPECT_EQ(entries_of(volume_.path()), std::vector<std::string>{});
  EXPECT_EQ(volume_.free_bytes(), free_before);

  const std::string fits(200U << 10, 'b');
  ASSERT_TRUE(write_new_file_durably(on_volume("journal.new"), bytes_of(fits)));
  EXPECT_EQ(fs::file_size(on_volume("journal.new")), fits.size());
}

// A cutover file the disk refused reads as the full disk (not as profile
// access), and leaves no file that would stop the next try.
TEST_F(RefusedWrite, CutoverFileOnAFullDiskIsTheDisk) {
  ASSERT_TRUE(volume_.fill_leaving(16U << 10));
  const std::string text(60U << 10, '{');
  const std::string path = on_volume("cutover-intent.json");
  auto refused = write_cutover_file(path, text);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StorageErrorKind::Profile);
  EXPECT_EQ(refused.error().profile.kind, ProfileErrorKind::DiskFull);
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));

  volume_.free_space();
  auto written = write_cutover_file(path, text);
  ASSERT_TRUE(written);
  EXPECT_EQ(entries_of(volume_.path()), std::vector<std::string>{"cutover-intent.json"});
}

// A backup folder that finds no room is the full disk; once room is freed
// the same name is made.
TEST_F(RefusedWrite, BackupFolderOnAFullDiskIsTheDisk) {
  ASSERT_TRUE(volume_.fill());
  const std::string path = on_volume("brackenway-recovery-0123");
  const auto refused = create_new_backup_folder(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ProfileErrorKind::DiskFull);
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));

  volume_.free_space();
  ASSERT_TRUE(create_new_backup_folder(path));
  EXPECT_TRUE(fs::is_directory(path));
}

// Only what was made is removed: an entry put under the name meanwhile,
// and anything other than plain files and folders below a made folder,
// stays.
TEST(MadeEntries, RemovesOnlyTheEntryThatWasMade) {
  testing::TempDir dir;
  const std::string file = dir / "made";
  testing::write_text_file(file, "made");
  const auto made = note_made_entry(file);
  ASSERT_TRUE(made);
  // Moved away (so that its inode stays taken) and another file put there.
  fs::rename(file, dir / "moved");
  testing::write_text_file(file, "someone else's");
  EXPECT_FALSE(remove_made_file(*made));
  EXPECT_EQ(testing::read_text_file(file), "someone else's");

  const std::string folder = dir / "folder";
  fs::create_directories(folder + "/inner");
  testing::write_text_file(folder + "/inner/copy", "copy");
  fs::create_symlink(dir / "made", folder + "/link");
  const auto made_folder = note_made_entry(folder);
  ASSERT_TRUE(made_folder);
  EXPECT_FALSE(remove_made_folder(*made_folder));
  EXPECT_EQ(entries_of(folder), std::vector<std::string>{"link"});
  EXPECT_EQ(testing::read_text_file(file), "someone else's") << "a link is never followed";
  fs::remove(folder + "/link");
  EXPECT_TRUE(remove_made_folder(*made_folder));
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace bw
