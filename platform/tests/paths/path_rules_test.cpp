#include "platform/paths/path_rules.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/paths/errno_kind.h"

namespace bw {
namespace {

using namespace std::string_literals;

TEST(PathRules, SafeAbsolutePaths) {
  struct Case {
    std::string path;
    bool safe;
  };
  const Case cases[] = {
      {"/", true},
      {"/a/b", true},
      {"//a///b/", true},   // repeated and trailing separators make no component
      {"/a/./b", true},     // '.' is dropped by the split
      {"/a:b/c\\d", true},  // ':' and '\' are plain name bytes here
      {"/a/..b/c..", true},
      {"", false},
      {"a/b", false},
      {"./a", false},
      {"/a/../b", false},
      {"/..", false},
      {"/a/b/..", false},
      {"/a\0b"s, false},
      {"/a/b\0"s, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_safe_absolute_path(c.path), c.safe) << c.path;
  }
}

TEST(PathRules, EqualityByComponents) {
  EXPECT_TRUE(paths_equal_by_components("/a/b", "/a//b/"));
  EXPECT_TRUE(paths_equal_by_components("/a/./b", "/a/b"));
  EXPECT_TRUE(paths_equal_by_components("/", "//"));
  EXPECT_FALSE(paths_equal_by_components("/a/b", "/A/b"));  // letter case matters
  EXPECT_FALSE(paths_equal_by_components("/a/b", "a/b"));   // absolute against relative
  EXPECT_FALSE(paths_equal_by_components("/a/b", "/a/b/c"));
  EXPECT_FALSE(paths_equal_by_components("/a/b", "/a/b "));
}

TEST(PathRules, JoinChildNameTakesExactlyOnePlainName) {
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {"x", true}, {"x/", true}, {"x//", true}, {"a:b", true},
      {"..", false}, {".", false}, {"./", false}, {"a/b", false}, {"/x", false},
      {"", false}, {"/", false}, {"a\0b"s, false},
  };
  for (const Case& c : cases) {
    auto joined = join_child_name("/d", c.name);
    ASSERT_EQ(joined.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_TRUE(paths_equal_by_components(*joined, "/d/" + std::string(c.name.substr(0, c.name.find('/')))));
    } else {
      EXPECT_EQ(joined.error(), PlatformError::Unsafe);
    }
  }
  EXPECT_EQ(*join_child_name("/d/", "x"), "/d/x");  // no doubled separator
  EXPECT_EQ(*join_child_name("/", "x"), "/x");
  EXPECT_EQ(join_child_name("d", "x").error(), PlatformError::Unsafe);      // relative directory
  EXPECT_EQ(join_child_name("/d/..", "x").error(), PlatformError::Unsafe);  // unsafe directory
}

TEST(PathRules, ParentAndLastName) {
  EXPECT_EQ(parent_path("/a/b//"), "/a");
  EXPECT_EQ(parent_path("/a"), "/");
  EXPECT_EQ(parent_path("/"), std::nullopt);
  EXPECT_EQ(parent_path("a/b"), std::nullopt);
  EXPECT_EQ(last_path_name("/a/./b/"), "b");
  EXPECT_EQ(last_path_name("/"), std::nullopt);
  EXPECT_EQ(last_path_name("/a/../b"), std::nullopt);
}

TEST(PathRules, ErrnoTable) {
  EXPECT_EQ(platform_error_from_errno(ENOENT), PlatformError::NotFound);
  EXPECT_EQ(platform_error_from_errno(ENOTDIR), PlatformError::NotFound);
  EXPECT_EQ(platform_error_from_errno(EEXIST), PlatformError::AlreadyExists);
  EXPECT_EQ(platform_error_from_errno(EWOULDBLOCK), PlatformError::InUse);
  EXPECT_EQ(platform_error_from_errno(EACCES), PlatformError::Io);
  EXPECT_EQ(platform_error_from_errno(EIO), PlatformError::Io);
  // A volume without room, whether out of space or over the quota.
  EXPECT_EQ(platform_error_from_errno(ENOSPC), PlatformError::NoSpace);
  EXPECT_EQ(platform_error_from_errno(EDQUOT), PlatformError::NoSpace);
  EXPECT_TRUE(errno_means_no_space(EDQUOT));
  EXPECT_FALSE(errno_means_no_space(EIO));
  EXPECT_EQ(platform_error_from_errno(0), PlatformError::Io);
}

}  // namespace
}  // namespace bw
