#include "platform/files/path_kind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace bw {
namespace {

TEST(PathKind, ReadsWithoutFollowingTheLastLink) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  testing::write_text_file(dir / "file", "x");
  std::filesystem::create_directory_symlink(dir / "folder", dir / "link");
  EXPECT_EQ(*read_path_kind_no_follow(dir / "folder"), PathKind::Directory);
  EXPECT_EQ(*read_path_kind_no_follow(dir / "file"), PathKind::Other);
  EXPECT_EQ(*read_path_kind_no_follow(dir / "link"), PathKind::SymbolicLink);
  EXPECT_EQ(read_path_kind_no_follow(dir / "missing").error(), PlatformError::NotFound);
  EXPECT_EQ(read_path_kind_no_follow("relative/path").error(), PlatformError::Unsafe);
}

TEST(PathKind, CreationsTellAnExistingNameApart) {
  testing::TempDir dir;
  EXPECT_TRUE(create_one_directory(dir / "made").ok());
  EXPECT_EQ(create_one_directory(dir / "made").error(), CreationFailure::Exists);
  EXPECT_EQ(create_one_directory(dir / "no/parent").error(), CreationFailure::Other);

  const int folder = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  {
    auto probe = create_write_probe(folder, ".probe");
    ASSERT_TRUE(probe.ok());
    // The name is gone while the probe is still open.
    EXPECT_FALSE(std::filesystem::exists(dir / ".probe"));
  }
  EXPECT_EQ(create_write_probe(folder, "a/b").error(), CreationFailure::Other);
  ::close(folder);
}

}  // namespace
}  // namespace bw
