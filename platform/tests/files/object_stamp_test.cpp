#include "platform/files/object_stamp.h"

#include <fcntl.h>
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
