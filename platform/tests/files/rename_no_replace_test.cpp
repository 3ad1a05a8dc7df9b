#include "platform/files/rename_no_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// An entry this user does not own, in a folder the user does own, as a
// profile folder holding a file that another user (or root) put back: where
// the file system has no RENAME_NOREPLACE, fs.protected_hardlinks refuses
// the link, and the entry still takes its new name without replacing one.
// Run as root, the moves are made by an ordinary user in a child process.
TEST(RenameNoReplace, MovesAnEntryTheUserDoesNotOwnWithoutTheFileSystemsOwnRename) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to lay out another user's file";
  constexpr uid_t kOrdinary = 65534;
  testing::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const fs::path folder = dir / "profile";
  fs::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), kOrdinary, kOrdinary), 0);
  // Root's, readable but not writable by the user: no link to them.
  testing::write_text_file(folder / "foreign", "foreign");
  testing::write_text_file(folder / "taken", "taken");
  ASSERT_EQ(::chmod((folder / "foreign").c_str(), 0644), 0);

  const testing::NoReplaceRenameUnsupported unsupported;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kOrdinary) != 0 || ::setuid(kOrdinary) != 0) ::_exit(100);
    const int handle = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) ::_exit(101);
    if (rename_no_replace(handle, "foreign", handle, "taken") != EEXIST) ::_exit(102);
    const int moved = rename_no_replace(handle, "foreign", handle, "set-aside-foreign");
    ::_exit(moved == 0 ? 0 : (moved & 0x3f) + 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "exit 100-102 is the child's set-up; else 1 + errno " << WEXITSTATUS(status) - 1;
  EXPECT_EQ(testing::read_text_file(folder / "taken"), "taken");
  EXPECT_EQ(testing::read_text_file(folder / "set-aside-foreign"), "foreign");
  EXPECT_FALSE(fs::exists(folder / "foreign"));
}

}  // namespace
}  // namespace bw
