#include "platform/files/bound_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paths/path_rules.h"
#include "platform/tests/files/noreplace_rename.h"
#include "platform/tests/platform_error_support.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

using testing::read_text_file;
using testing::TempDir;
using testing::write_text_file;

std::size_t depth_of(const std::string& path) { return split_path(path).names.size(); }

std::size_t links_held(const BoundDirectory& directory) {
  return static_cast<std::size_t>(std::count_if(
      directory.components().begin(), directory.components().end(),
      [](const BoundComponent& c) { return c.reparse_tag == kReparseTagSymlink; }));
}

void make_dir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path; }
void make_link(const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

// Points `link` at `target` the way tools do it atomically: a new link
// renamed over the old one.
void repoint_link(const std::string& target, const std::string& link) {
  const std::string fresh = link + ".new";
  make_link(target, fresh);
  ASSERT_EQ(std::rename(fresh.c_str(), link.c_str()), 0);
}

class BoundDirectoryTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(BoundDirectoryTest, PlainPathHoldsEveryDirectory) {
  make_dir(dir / "data");
  make_dir(dir / "data/profile");
  const std::string path = dir / "data/profile";
  auto bound = bind_directory_path(path + "/");
  ASSERT_TRUE(bound.ok()) << platform_error_name(bound.error());
  EXPECT_TRUE(bound->bound());
  EXPECT_EQ(bound->final_path(), path);
  // The target, then the root and every name of the requested path; the
  // target's final path equals it and is not walked twice.
  EXPECT_EQ(bound->components().size(), 1 + depth_of(path) + 1);
  EXPECT_EQ(bound->components().front().final_path, path);
  EXPECT_EQ(bound->components()[1].final_path, "/");
  EXPECT_EQ(links_held(*bound), 0u);
  EXPECT_TRUE(recheck_bound_directory(*bound).ok());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(bound->file_index(), static_cast<std::uint64_t>(st.st_ino));
}

TEST_F(BoundDirectoryTest, RefusesWhatIsNoDirectory) {
  write_text_file(dir / "file", "x");
  EXPECT_EQ(bind_directory_path(dir / "file").error(), PlatformError::Unsafe);
  EXPECT_EQ(bind_directory_path(dir / "absent").error(), PlatformError::NotFound);
  EXPECT_EQ(bind_directory_path("relative/dir").error(), PlatformError::Unsafe);
  EXPECT_EQ(bind_directory_path(dir / "x/../y").error(), PlatformError::Unsafe);
  // A link to a file on the way: the deeper name is not found.
  make_link(dir / "file", dir / "filelink");
  EXPECT_EQ(bind_directory_path(dir / "filelink/sub").error(), PlatformError::NotFound);
}

TEST_F(BoundDirectoryTest, LinkOnThePathIsHeldAndItsTargetWalked) {
  make_dir(dir / "real");
  make_dir(dir / "real/profile");
  make_dir(dir / "other");
  make_dir(dir / "other/profile");
  make_link(dir / "real", dir / "data");
  auto bound = bind_directory_path(dir / "data/profile");
  ASSERT_TRUE(bound.ok()) << platform_error_name(bound.error());
  EXPECT_EQ(bound->final_path(), dir / "real/profile");
  ASSERT_EQ(links_held(*bound), 1u);
  const auto link = std::find_if(bound->components().begin(), bound->components().end(),
                                 [](const BoundComponent& c) { return c.reparse_tag != 0; });
  EXPECT_EQ(link->final_path, dir / "data");
  EXPECT_EQ(link->reparse_data, dir / "real");
  // Requested path (root .. data, profile), target path (root .. real,
  // profile), and the link's target (root .. real) already walked? No: the
  // link's target dir/real differs from the target path, so it is walked too.
  const std::size_t depth = depth_of(dir.path());
  EXPECT_EQ(bound->components().size(), 1 + (depth + 3) + (depth + 3) + (depth + 2));
  EXPECT_TRUE(recheck_bound_directory(*bound).ok());

  repoint_link(dir / "other", dir / "data");
  EXPECT_EQ(recheck_bound_directory(*bound).error(), PlatformError::Changed);
  EXPECT_FALSE(bound->bound());
  EXPECT_EQ(recheck_bound_directory(*bound).error(), PlatformError::NotBound);
}

TEST_F(BoundDirectoryTest, LinkRepointedWhileTheOldOneIsKeptIsChanged) {
  make_dir(dir / "real");
  make_dir(dir / "other");
  make_link(dir / "real", dir / "data");
  auto bound = bind_directory_path(dir / "data");
  ASSERT_TRUE(bound.ok());
  ASSERT_EQ(std::rename((dir / "data").c_str(), (dir / "data.old").c_str()), 0);
  make_link(dir / "other", dir / "data");
  EXPECT_EQ(recheck_bound_directory(*bound).error(), PlatformError::Changed);
  EXPECT_EQ(recheck_bound_directory(*bound).error(), PlatformError::NotBound);
}

TEST_F(BoundDirectoryTest, MovedOrReplacedDirectoryIsChanged) {
  make_dir(dir / "a");
  make_dir(dir / "a/b");
  auto moved = bind_directory_path(dir / "a/b");
  ASSERT_TRUE(moved.ok());
  ASSERT_EQ(std::rename((dir / "a").c_str(), (dir / "c").c_str()), 0);
  EXPECT_EQ(recheck_bound_directory(*moved).error(), PlatformError::Changed);

  make_dir(dir / "d");
  auto replaced = bind_directory_path(dir / "d");
  ASSERT_TRUE(replaced.ok());
  ASSERT_EQ(::rmdir((dir / "d").c_str()), 0);
  make_dir(dir / "d");
  EXPECT_EQ(recheck_bound_directory(*replaced).error(), PlatformError::Changed);
}

TEST_F(BoundDirectoryTest, RelativeLinksResolveAgainstTheLinksDirectory) {
  make_dir(dir / "a");
  make_dir(dir / "other");
  make_link("../other", dir / "a/up");
  auto bound = bind_directory_path(dir / "a/up");
  ASSERT_TRUE(bound.ok()) << platform_error_name(bound.error());
  EXPECT_EQ(bound->final_path(), dir / "other");
  EXPECT_TRUE(recheck_bound_directory(*bound).ok());

  // More '..' than the link's directory has levels: the kernel stops at the
  // root, the resolution refuses it.
  std::string escape;
  for (std::size_t i = 0; i <= depth_of(dir / "a"); ++i) escape += "../";
  make_link(escape + "tmp", dir / "a/escape");
  if (std::filesystem::is_directory("/tmp")) {
    EXPECT_EQ(bind_directory_path(dir / "a/escape").error(), PlatformError::Unsafe);
  }
  // An absolute target with a '..' component is not a safe path.
  make_link(dir / "a/../other", dir / "a/dotdot");
  EXPECT_EQ(bind_directory_path(dir / "a/dotdot").error(), PlatformError::Unsafe);
  // A link to itself ('.') leads to a path already walked: it is not walked again.
  make_link(".", dir / "a/self");
  auto self = bind_directory_path(dir / "a/self");
  ASSERT_TRUE(self.ok()) << platform_error_name(self.error());
  const std::size_t depth = depth_of(dir / "a");
  EXPECT_EQ(self->components().size(), 1 + (depth + 2) + (depth + 1));
}

TEST_F(BoundDirectoryTest, TooManyLinksAreInvalidInput) {
  make_dir(dir / "real");
  // link1 -> link2 -> ... -> link33 -> real
  const int kLinks = 33;
  for (int i = 1; i <= kLinks; ++i) {
    const std::string target = i == kLinks ? std::string("real") : "link" + std::to_string(i + 1);
    make_link(target, dir / ("link" + std::to_string(i)));
  }
  EXPECT_EQ(bind_directory_path(dir / "link1").error(), PlatformError::InvalidInput);
  EXPECT_TRUE(bind_directory_path(dir / "link10").ok());  // 24 links stay within bounds
}

TEST_F(BoundDirectoryTest, RenameBoundFile) {
  make_dir(dir / "p");
  write_text_file(dir / "p/staged", "content");
  write_text_file(dir / "p/taken", "other");
  auto directory = bind_directory_path(dir / "p");
  ASSERT_TRUE(directory.ok());
  auto file = open_file_for_update(dir / "p/staged");
  ASSERT_TRUE(file.ok());

  for (const char* name : {"x:y", "a\\b", "a/b", ".", "..", ""}) {
    EXPECT_EQ(rename_bound_file(*file, *directory, name).error(), PlatformError::Unsafe) << name;
  }
  EXPECT_EQ(rename_bound_file(*file, *directory, std::string("a\0b", 3)).error(), PlatformError::Unsafe);
  EXPECT_EQ(rename_bound_file(*file, *directory, "taken").error(), PlatformError::AlreadyExists);
  EXPECT_TRUE(file->bound());
  EXPECT_EQ(read_text_file(dir / "p/staged"), "content");
  EXPECT_EQ(read_text_file(dir / "p/taken"), "other");

  const std::uint64_t index = file->file_index();
  ASSERT_TRUE(rename_bound_file(*file, *directory, "final.json").ok());
  EXPECT_EQ(file->path(), dir / "p/final.json");
  EXPECT_EQ(file->file_index(), index);
  EXPECT_FALSE(std::filesystem::exists(dir / "p/staged"));
  EXPECT_EQ(read_text_file(dir / "p/final.json"), "content");
  EXPECT_TRUE(recheck_bound_file(*file).ok());
  EXPECT_TRUE(recheck_bound_directory(*directory).ok());

  // A file outside the directory is not renamed through it.
  write_text_file(dir / "outside", "x");
  auto outside = open_file_shared_read(dir / "outside");
  ASSERT_TRUE(outside.ok());
  EXPECT_EQ(rename_bound_file(*outside, *directory, "moved").error(), PlatformError::Unsafe);
  EXPECT_TRUE(std::filesystem::exists(dir / "outside"));
}

// The same on a file system whose rename cannot refuse to replace (NFS):
// a link and an unlink stand for it.
TEST_F(BoundDirectoryTest, RenameByHandleNeverReplaces) {
  for (const bool nfs : {false, true}) {
    SCOPED_TRACE(nfs ? "without RENAME_NOREPLACE" : "with RENAME_NOREPLACE");
    TempDir here;
    std::optional<testing::NoReplaceRenameUnsupported> unsupported;
    if (nfs) unsupported.emplace();
    write_text_file(here / "a", "a");
    write_text_file(here / "b", "b");
    auto file = open_file_shared_read(here / "a");
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(rename_by_handle(file->handle(), here / "b").error(), PlatformError::AlreadyExists);
    EXPECT_EQ(rename_by_handle(file->handle(), "b").error(), PlatformError::Unsafe);
    EXPECT_EQ(rename_by_handle(file->handle(), "/" + std::string(32767, 'n')).error(), PlatformError::InvalidInput);
    EXPECT_EQ(read_text_file(here / "b"), "b");
    EXPECT_EQ(read_text_file(here / "a"), "a");
    // Renaming moves the file the handle is open on, wherever it is now.
    ASSERT_EQ(std::rename((here / "a").c_str(), (here / "a2").c_str()), 0);
    ASSERT_TRUE(rename_by_handle(file->handle(), here / "c").ok());
    EXPECT_EQ(read_text_file(here / "c"), "a");
    EXPECT_FALSE(std::filesystem::exists(here / "a2"));
    if (unsupported) {
      EXPECT_GT(unsupported->refused(), 0);
    }
  }
}

TEST_F(BoundDirectoryTest, DirectoryHandleListsAndStatsWithoutFollowing) {
  make_dir(dir / "d");
  make_dir(dir / "d/sub");
  write_text_file(dir / "d/file", "12345");
  make_link(dir / "d/file", dir / "d/link");
  make_link(dir / "d", dir / "dlink");
  EXPECT_EQ(open_directory_no_follow(dir / "dlink").error(), PlatformError::Unsafe);
  EXPECT_EQ(open_directory_no_follow(dir / "d/file").error(), PlatformError::Unsafe);
  auto handle = open_directory_no_follow(dir / "d");
  ASSERT_TRUE(handle.ok());
  EXPECT_EQ(handle->final_path, dir / "d");

  auto names = list_directory_entries(*handle);
  ASSERT_TRUE(names.ok());
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"file", "link", "sub"}));

  auto file = stat_child_no_follow(*handle, "file");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->size, 5u);
  EXPECT_FALSE(file->reparse_tag.has_value());
  EXPECT_EQ(file->final_path, dir / "d/file");
  EXPECT_GT(file->last_write_time, 116444736000000000u);  // after 1970
  auto link = stat_child_no_follow(*handle, "link");
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(link->reparse_tag, kReparseTagSymlink);
  EXPECT_EQ(link->final_path, dir / "d/link");
  EXPECT_NE(link->file_index, file->file_index);
  EXPECT_EQ(stat_child_no_follow(*handle, "absent").error(), PlatformError::NotFound);
  EXPECT_EQ(stat_child_no_follow(*handle, "../d").error(), PlatformError::Unsafe);

  auto sub = open_child_directory(*handle, "sub");
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ(sub->final_path, dir / "d/sub");
  EXPECT_EQ(open_child_directory(*handle, "link").error(), PlatformError::Unsafe);

  ASSERT_EQ(std::rename((dir / "d").c_str(), (dir / "e").c_str()), 0);
  EXPECT_EQ(list_directory_entries(*handle).error(), PlatformError::Changed);
}

}  // namespace
}  // namespace bw
