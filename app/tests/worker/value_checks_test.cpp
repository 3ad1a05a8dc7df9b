// The plain value checks the worker's account and storage code use: the
// 32-digit lowercase hex identifier and the child name that stays inside its
// base folder.

#include <gtest/gtest.h>

#include <string>

#include "core/util/hex.h"
#include "platform/paths/path_rules.h"

namespace bw {
namespace {

TEST(AccountUtilities, LowerHex32) {
  const std::string ok(32, 'a');
  EXPECT_TRUE(is_lower_hex(ok, 32));
  EXPECT_TRUE(is_lower_hex("0123456789abcdef0123456789abcdef", 32));
  EXPECT_FALSE(is_lower_hex(std::string(31, 'a'), 32));
  EXPECT_FALSE(is_lower_hex(std::string(33, 'a'), 32));
  EXPECT_FALSE(is_lower_hex("0123456789ABCDEF0123456789abcdef", 32));
}

TEST(AccountUtilities, AChildJoinStaysInsideItsBase) {
  const auto joined = join_child_name("/data/p", "customer.sqlite3");
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(*joined, "/data/p/customer.sqlite3");
  for (const char* bad : {"", ".", "..", "/etc", "a/b", "../x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(join_child_name("/data/p", bad).ok());
  }
}

}  // namespace
}  // namespace bw
