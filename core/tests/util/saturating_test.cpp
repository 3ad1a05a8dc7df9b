/*
 * Checks that saturating_sub stops at zero when the second value is larger and at the type's
 * maximum when the difference would not fit.
 */
#include "core/util/saturating.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace bw {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Subtracting a negative is what reaches the top: kMax - 2 less -3 would be kMax + 1, and 0 less
// kMin would be 2^63, also one past kMax.
TEST(Saturating, SignedDifferencesStopAtZeroAndAtTheTop) {
  const struct {
    std::int64_t a;
    std::int64_t b;
    std::int64_t expected;
  } cases[] = {
      {1'000, 300, 700},
      {300, 300, 0},
      {300, 1'000, 0},
      {-5, 3, 0},
      {kMax, 0, kMax},
      {kMax, 1, kMax - 1},
      {5, -3, 8},
      {kMax - 2, -3, kMax},
      {0, kMin, kMax},
      {kMin, kMax, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " - " << c.b);
    EXPECT_EQ(saturating_sub(c.a, c.b), c.expected);
  }
}

TEST(Saturating, UnsignedSecondsPastTheSignedRangeKeepTheirOwnForm) {
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  // kTop - 1 does not fit in int64_t, so this row fails if unsigned values are handled as signed.
  EXPECT_EQ(saturating_sub(kTop, std::uint64_t{1}), kTop - 1);
  EXPECT_EQ(saturating_sub(std::uint64_t{1}, kTop), 0U);
}

}  // namespace
}  // namespace bw
