#pragma once
// The one test of the clock allowance of the service's signed replies: a
// reply issued up to five seconds after the desktop's clock passes, one
// issued six seconds after it is refused.

#include <gtest/gtest.h>

#include <cstdint>

namespace bw::testing {

// `accepted(ahead)` checks a reply issued `ahead` seconds after now and says
// whether it passed.
template <class Accepted>
void expect_five_seconds_of_clock_allowance(Accepted accepted) {
  EXPECT_TRUE(accepted(std::uint64_t{0})) << "issued now";
  EXPECT_TRUE(accepted(std::uint64_t{5})) << "issued 5 s after now";
  EXPECT_FALSE(accepted(std::uint64_t{6})) << "issued 6 s after now";
}

}  // namespace bw::testing
