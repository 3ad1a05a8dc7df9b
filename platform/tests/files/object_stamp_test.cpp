#include "platform/files/object_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/files/unique_fd.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

TEST(ObjectStamp, HeldFileStampFollowsContentsAndName) {
  testing::TempDir dir;
  const std::string path = dir.sub("record.json");
  testing::write_text_file(path, "one");
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  const auto first = stamp_held_object(fd.get(), path, true);
  ASSERT_TRUE(first);
  EXPECT_NE(first->inode, 0u);
  EXPECT_EQ(first->path_inode, first->inode);
  EXPECT_EQ(stamp_held_object(fd.get(), path, true), first);

  testing::write_text_file(path, "three");
  const auto rewritten = stamp_held_object(fd.get(), path, true);
  ASSERT_TRUE(rewritten);
  EXPECT_NE(rewritten, first);
  // Identity alone does not see a rewrite, but sees a rename.
  EXPECT_EQ(stamp_held_object(fd.get(), path, false), stamp_held_object(fd.get(), path, false));
  std::filesystem::rename(path, path + ".old");
  const auto moved = stamp_held_object(fd.get(), path, false);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->path_inode, 0u);
  testing::write_text_file(path, "three");
  const auto replaced = stamp_held_object(fd.get(), path, false);
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced->path_inode, replaced->inode);

  EXPECT_FALSE(stamp_held_object(-1, path, true));
}

// With the memo, a held object's stamp is the one fstat and lstat give,
// after every change of the object or of what its path names; once learnt
// and while nothing moved, only the path is read.
struct MemoChange {
  const char* name;
  void (*change)(const std::string& path, const std::string& folder);
};

class ObjectStampMemo : public ::testing::TestWithParam<MemoChange> {};

TEST_P(ObjectStampMemo, GivesThePlainStampAfterTheChange) {
  testing::TempDir dir;
  const std::string folder = dir.sub("held");
  std::filesystem::create_directory(folder);
  const std::string path = folder + "/record.json";
  testing::write_text_file(path, "one");
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const UniqueFd held_folder(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(file.valid() && held_folder.valid());
  struct stat st {};
  ASSERT_EQ(::fstat(file.get(), &st), 0);
  const auto file_inode = static_cast<std::uint64_t>(st.st_ino);
  ASSERT_EQ(::fstat(held_folder.get(), &st), 0);
  const auto folder_inode = static_cast<std::uint64_t>(st.st_ino);

  HeldObjectMemo memo;
  const auto both = [&] {
    for (const bool contents : {true, false}) {
      EXPECT_EQ(stamp_held_object(file.get(), path, contents, file_inode, 7, memo),
                stamp_held_object(file.get(), path, contents));
      EXPECT_EQ(stamp_held_object(held_folder.get(), folder, contents, folder_inode, 7, memo),
                stamp_held_object(held_folder.get(), folder, contents));
    }
  };
  both();
  EXPECT_EQ(memo.size(), 2u);
  GetParam().change(path, folder);
  both();
  both();
  // A holder whose record names another object is never answered from the
  // memo, nor learnt.
  EXPECT_EQ(stamp_held_object(file.get(), path, true, file_inode + 1, 7, memo),
            stamp_held_object(file.get(), path, true));
  EXPECT_FALSE(stamp_held_object(-1, path, true, file_inode, 7, memo));
}

std::string memo_case_name(const ::testing::TestParamInfo<MemoChange>& tested) { return tested.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Changes, ObjectStampMemo,
    ::testing::Values(
        MemoChange{"Nothing", [](const std::string&, const std::string&) {}},
        MemoChange{"RewrittenInPlace",
                   [](const std::string& path, const std::string&) { testing::write_text_file(path, "three"); }},
        MemoChange{"ModeChanged",
                   [](const std::string& path, const std::string& folder) {
                     std::filesystem::permissions(path, std::filesystem::perms::owner_read);
                     std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
                   }},
        MemoChange{"EntryAddedToTheFolder",
                   [](const std::string&, const std::string& folder) {
                     testing::write_text_file(folder + "/other", "x");
                   }},
        MemoChange{"Renamed",
                   [](const std::string& path, const std::string& folder) {
                     std::filesystem::rename(path, path + ".old");
                     std::filesystem::rename(folder, folder + "-moved");
                   }},
        MemoChange{"Replaced",
                   [](const std::string& path, const std::string& folder) {
                     std::filesystem::rename(path, path + ".old");
                     testing::write_text_file(path, "one");
                     std::filesystem::rename(folder, folder + "-moved");
                     std::filesystem::create_directory(folder);
                   }},
        MemoChange{"RemovedAndLinkedElsewhere",
                   [](const std::string& path, const std::string& folder) {
                     std::filesystem::create_hard_link(path, folder + "/second");
                     std::filesystem::remove(path);
                   }},
        MemoChange{"PathMadeALinkToTheObject",
                   [](const std::string& path, const std::string& folder) {
                     std::filesystem::rename(path, path + ".old");
                     std::filesystem::create_symlink(path + ".old", path);
                     std::filesystem::rename(folder, folder + "-moved");
                     std::filesystem::create_directory_symlink(folder + "-moved", folder);
                   }}),
    memo_case_name);

TEST(ObjectStamp, NamedStampsAndSettling) {
  testing::TempDir dir;
  const std::string path = dir.sub("value");
  const auto missing = stamp_named_object(path, true, false);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, ObjectStamp{});
  testing::write_text_file(path, "v");
  const auto present = stamp_named_object(path, true, false);
  ASSERT_TRUE(present);
  EXPECT_NE(*present, ObjectStamp{});
  // A link is itself unless followed; a loop cannot be stamped.
  std::filesystem::create_symlink(path, dir.sub("link"));
  EXPECT_NE(stamp_named_object(dir.sub("link"), true, false), present);
  EXPECT_EQ(stamp_named_object(dir.sub("link"), true, true), present);
  std::filesystem::create_symlink(dir.sub("loop"), dir.sub("loop"));
  EXPECT_FALSE(stamp_named_object(dir.sub("loop"), false, true));

  const std::int64_t now = stamp_clock_now_ns();
  EXPECT_FALSE(stamp_settled(*present, now, kStampSettleNs));
  EXPECT_TRUE(stamp_settled(*present, now + kStampSettleNs + 1'000'000'000, kStampSettleNs));
  EXPECT_TRUE(stamp_settled(ObjectStamp{}, now, kStampSettleNs));
}

}  // namespace
}  // namespace bw
