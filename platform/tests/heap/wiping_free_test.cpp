// The wiping realloc handed to libcurl must behave as realloc does for its
// callers: a fault here would corrupt every buffer libcurl grows. (That the
// freed blocks are wiped is shown by the freed-memory scan program, which
// can search them.)

#include "platform/heap/wiping_free.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace bw {
namespace {

TEST(WipingRealloc, GrowingKeepsTheContentAndAFittingSizeKeepsTheBlock) {
  const std::string text = "x-api-key: header line that libcurl grows";
  void* block = wiping_realloc(nullptr, text.size());
  ASSERT_NE(block, nullptr);
  std::memcpy(block, text.data(), text.size());

  // Any size the block already holds, smaller ones included, keeps it.
  const std::size_t held = ::malloc_usable_size(block);
  EXPECT_EQ(wiping_realloc(block, held), block);
  EXPECT_EQ(wiping_realloc(block, 1), block);
  EXPECT_EQ(std::string(static_cast<const char*>(block), text.size()), text);

  // Growing past it moves the content into a larger block.
  void* grown = wiping_realloc(block, held * 4);
  ASSERT_NE(grown, nullptr);
  EXPECT_GE(::malloc_usable_size(grown), held * 4);
  EXPECT_EQ(std::string(static_cast<const char*>(grown), text.size()), text);

  // Size 0 frees, as glibc's realloc does; a null block frees nothing.
  EXPECT_EQ(wiping_realloc(grown, 0), nullptr);
  wipe_and_free(nullptr);
}

}  // namespace
}  // namespace bw
