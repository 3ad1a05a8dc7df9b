#include "platform/files/directory_creation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testing/temp_dir.h"

namespace bw {
namespace {

mode_t mode_of(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

TEST(DirectoryCreation, MakesEveryMissingLevelExactly0700AndLeavesOthersAlone) {
  testing::TempDir dir;
  const std::string kept = dir / "kept";
  ASSERT_EQ(::mkdir(kept.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(kept.c_str(), 0755), 0);
  const std::string deep = kept + "/a/b/c";
  // A umask that would leave the owner without access is overridden.
  const mode_t old_mask = ::umask(0377);
  const auto made = create_missing_directories(deep);
  ::umask(old_mask);
  ASSERT_TRUE(made.ok());
  for (const std::string& level : {kept + "/a", kept + "/a/b", deep}) EXPECT_EQ(mode_of(level), 0700u) << level;
  EXPECT_EQ(mode_of(kept), 0755u);
  EXPECT_TRUE(create_missing_directories(deep).ok()) << "all there: nothing to do";
  // Through a symbolic link to a folder (the parent flushed is the link's target).
  const std::string link = dir / "link";
  std::filesystem::create_directory_symlink(kept, link);
  EXPECT_TRUE(create_missing_directories(link + "/d").ok());
  EXPECT_EQ(mode_of(kept + "/d"), 0700u);
}

TEST(DirectoryCreation, AFileInTheWayStopsIt) {
  testing::TempDir dir;
  const std::string file = dir / "file";
  testing::write_text_file(file, "x");
  const auto made = create_missing_directories(file + "/below");
  ASSERT_FALSE(made.ok());
  EXPECT_FALSE(std::filesystem::exists(file + "/below"));
}

// Success means this call made the folder: one already there is refused
// and left as it was, so a caller may later remove what it made.
TEST(DirectoryCreation, ANewDirectoryIsMadeOnlyWhereNoneIs) {
  testing::TempDir dir;
  const std::string made = dir / "made";
  const mode_t old_mask = ::umask(0377);
  const auto first = create_new_directory(made);
  ::umask(old_mask);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(mode_of(made), 0700u);

  const std::string kept = dir / "kept";
  ASSERT_EQ(::mkdir(kept.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(kept.c_str(), 0755), 0);
  const auto again = create_new_directory(kept);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), PlatformError::AlreadyExists);
  EXPECT_EQ(mode_of(kept), 0755u);

  const auto orphan = create_new_directory(dir / "missing/below");
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error(), PlatformError::NotFound);
}

}  // namespace
}  // namespace bw
