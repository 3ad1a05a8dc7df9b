#include "profile/price_journal/archive/segment_removal_rule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace bw {
namespace {

TEST(SegmentRemovalRule, OldestFirstKeepsNewestAndStopsBeforeNeeded) {
  struct Case {
    std::uint32_t removed_through;
    std::uint32_t newest;
    std::vector<std::uint32_t> needed;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0, 0, {}, 0},         // nothing sealed
      {0, 1, {}, 0},         // the only segment is the newest
      {0, 5, {}, 4},         // all but the newest
      {4, 5, {}, 4},         // already as far as it may go
      {2, 5, {}, 4},         // continues after earlier removals
      {0, 5, {3}, 2},        // stops before a needed segment
      {0, 5, {4, 2}, 1},     // the oldest needed one decides, in any order
      {0, 5, {1}, 0},        // the oldest is needed: nothing goes
      {2, 5, {3}, 2},        // the next one is needed
      {0, 5, {5}, 4},        // the newest is kept anyway
      {0, 5, {9}, 4},        // a number past the newest holds nothing back
      {3, 5, {2}, 4},        // an already removed number holds nothing back
      {7, 5, {}, 7},         // never reports less than what is already gone
  };
  for (const Case& c : cases) {
    EXPECT_EQ(highest_removable_segment(c.removed_through, c.newest, c.needed), c.expected)
        << c.removed_through << " " << c.newest;
  }
}

}  // namespace
}  // namespace bw
