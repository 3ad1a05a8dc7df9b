#include "platform/files/rename_no_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/tests/files/noreplace_rename.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

namespace fs = std::filesystem;

// A file, a link (moved as itself) and a folder each take the new name,
// and an entry of any kind already under it is never replaced: with
// RENAME_NOREPLACE, and where the file system answers it with EINVAL.
TEST(RenameNoReplace, NeverReplacesWithOrWithoutTheFileSystemsOwnRename) {
  for (const bool nfs : {false, true}) {
    SCOPED_TRACE(nfs ? "without RENAME_NOREPLACE" : "with RENAME_NOREPLACE");
    testing::TempDir dir;
    std::optional<testing::NoReplaceRenameUnsupported> unsupported;
    if (nfs) unsupported.emplace();
    const int folder = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    testing::write_text_file(dir / "file", "file");
    fs::create_symlink(dir / "elsewhere", dir / "link");
    fs::create_directory(dir / "folder");
    testing::write_text_file(dir / "folder/inside", "inside");
    // What may already be under a new name.
    testing::write_text_file(dir / "taken-file", "taken");
    fs::create_directory(dir / "taken-empty-folder");
    fs::create_symlink(dir / "nowhere", dir / "taken-link");

    for (const char* from : {"file", "link", "folder"}) {
      for (const char* taken : {"taken-file", "taken-empty-folder", "taken-link"}) {
        SCOPED_TRACE(std::string(from) + " onto " + taken);
        EXPECT_EQ(rename_no_replace(folder, from, folder, taken), EEXIST);
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / from)));
      }
    }
    EXPECT_EQ(testing::read_text_file(dir / "taken-file"), "taken");
    EXPECT_TRUE(fs::is_empty(dir / "taken-empty-folder"));
    EXPECT_EQ(fs::read_symlink(dir / "taken-link"), dir / "nowhere");

    EXPECT_EQ(rename_no_replace(folder, "file", folder, "file2"), 0);
    EXPECT_EQ(rename_no_replace(folder, "link", folder, "link2"), 0);
    EXPECT_EQ(rename_no_replace(folder, "folder", folder, "folder2"), 0);
    EXPECT_EQ(rename_no_replace(folder, "missing", folder, "missing2"), ENOENT);
    EXPECT_EQ(testing::read_text_file(dir / "file2"), "file");
    EXPECT_FALSE(fs::exists(dir / "file")) << "the old name is gone";
    struct stat status {};
    ASSERT_EQ(::stat((dir / "file2").c_str(), &status), 0);
    EXPECT_EQ(status.st_nlink, 1u) << "one name for the file";
    EXPECT_EQ(fs::read_symlink(dir / "link2"), dir / "elsewhere");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
    EXPECT_EQ(testing::read_text_file(dir / "folder2/inside"), "inside");
    EXPECT_FALSE(fs::exists(dir / "folder"));
    if (unsupported) {
      EXPECT_GT(unsupported->refused(), 0);
    }
    ::close(folder);
  }
}

}  // namespace
}  // namespace bw
