#include "core/util/secret_bytes.h"

#include <gtest/gtest.h>

#include "core/util/random.h"
#include "testing/fake_random.h"
#include "testing/wipe_counter.h"

namespace bw {
namespace {

TEST(SecretBytes, StorageIsWipedOnGrowthAndOnFree) {
  std::size_t before = wiped_bytes_for_testing();
  {
    SecretBytes key;
    key.reserve(16);
    key.assign(16, 0xAB);
    const std::size_t at_fill = wiped_bytes_for_testing();
    key.reserve(4096);  // reallocation: the old 16-byte block is given back
    EXPECT_GE(wiped_bytes_for_testing() - at_fill, 16u);
    EXPECT_EQ(key[15], 0xAB);
  }
  EXPECT_GE(wiped_bytes_for_testing() - before, 16u + 4096u);
}

TEST(SecretBytes, ClearingWipesTheWholeCapacity) {
  SecretText text;
  text.append(std::string(100, 'k'));
  text.clear();
  text.append("short");  // the buffer is kept, holding more than it shows
  const std::size_t before = wiped_bytes_for_testing();
  text.clear();
  EXPECT_GE(wiped_bytes_for_testing() - before, 100u);
  EXPECT_TRUE(text.empty());

  std::string plain(100, 'k');
  plain.resize(5);
  const std::size_t before_plain = wiped_bytes_for_testing();
  wipe_and_release(plain);
  EXPECT_GE(wiped_bytes_for_testing() - before_plain, 100u);
}

TEST(SecretBytes, SecretTextNeverLivesInlineAndMovesClean) {
  std::size_t before = wiped_bytes_for_testing();
  {
    SecretText text("short-key");  // would fit a string's inline buffer
    SecretText moved_to(std::move(text));
    EXPECT_EQ(moved_to.view(), "short-key");
    EXPECT_TRUE(text.empty());  // NOLINT(bugprone-use-after-move): checked on purpose
    text.append("again");       // a moved-from text takes heap storage again
    EXPECT_EQ(text.view(), "again");
    SecretText copy = moved_to;
    EXPECT_EQ(copy.view(), "short-key");
  }
  // Three heap buffers of at least 64 bytes were freed, each wiped whole.
  EXPECT_GE(wiped_bytes_for_testing() - before, 3u * 64u);
}

TEST(Random, SystemSourceFillsAndFakesFailOnDemand) {
  std::array<std::uint8_t, 64> a{};
  std::array<std::uint8_t, 64> b{};
  ASSERT_TRUE(system_random().fill(a));
  ASSERT_TRUE(system_random().fill(b));
  EXPECT_NE(a, b);  // 2^-512 chance of a false failure

  testing::ScriptedRandom scripted;
  ASSERT_TRUE(scripted.fill(a));
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[63], 63);
  scripted.fail_from_now();
  EXPECT_FALSE(scripted.fill(a));
  EXPECT_EQ(scripted.calls(), 2u);
  EXPECT_EQ(scripted.bytes_drawn(), 64u);
}

}  // namespace
}  // namespace bw
