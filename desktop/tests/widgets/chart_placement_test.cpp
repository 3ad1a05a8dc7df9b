// Where the six-hour chart puts a sample's point, and which sample a key
// press on a point selects.
#include <gtest/gtest.h>

#include <Qt>

#include <optional>

#include "ui/chart_placement.h"

namespace bw {
namespace {

TEST(ChartPlacement, MapsThousandthsOntoThePlotWithoutClamping) {
  struct Case {
    double width;
    int x, y;
    float left, top;
  };
  for (const auto& c : {Case{200, 0, 0, 32, 92},          // time axis start: the box covers the axis line
                        Case{200, 1000, 1000, 164, 6},    // W - 36, top of the value axis
                        Case{200, 500, 500, 98, 49},
                        Case{200, 1200, -100, 190.4f, 100.6f},  // beyond the axes, not moved back
                        Case{1000, 1000, 0, 964, 92}}) {
    const ChartPointBox box = place_chart_point(c.width, c.x, c.y);
    EXPECT_FLOAT_EQ(box.left, c.left) << c.width << " " << c.x;
    EXPECT_FLOAT_EQ(box.top, c.top) << c.y;
  }
}

TEST(ChartPlacement, KeysSelectANeighbourOrTheOwnSampleAndPassEverythingElseOn) {
  struct Case {
    int key, index, count;
    std::optional<int> target;
  };
  for (const auto& c : {Case{Qt::Key_Left, 0, 1, std::nullopt}, Case{Qt::Key_Right, 0, 1, std::nullopt},
                        Case{Qt::Key_Space, 0, 1, 0}, Case{Qt::Key_Return, 0, 1, 0}, Case{Qt::Key_Enter, 0, 1, 0},
                        Case{Qt::Key_Right, 0, 3, 1}, Case{Qt::Key_Left, 0, 3, std::nullopt},
                        Case{Qt::Key_Left, 2, 3, 1}, Case{Qt::Key_Right, 2, 3, std::nullopt},
                        Case{Qt::Key_Space, 2, 3, 2}, Case{Qt::Key_A, 1, 3, std::nullopt},
                        Case{Qt::Key_Tab, 1, 3, std::nullopt}, Case{Qt::Key_Up, 1, 3, std::nullopt}}) {
    EXPECT_EQ(chart_key_target(c.key, c.index, c.count), c.target) << c.key << " at " << c.index << " of " << c.count;
  }
  ChartLogic logic;
  EXPECT_EQ(logic.key_target(Qt::Key_Left, 0, 3), -1);
}

}  // namespace
}  // namespace bw
