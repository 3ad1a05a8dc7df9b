/*
 * Maps samples to pixel positions and key presses to sample indexes. The ChartLogic methods hold
 * no state and only adapt the free functions to what QML can call.
 */
#include "chart_placement.h"

#include <Qt>

namespace bw {

ChartPointBox place_chart_point(double chart_width, int x_per_mille, int y_per_mille) {
  // Computed in double, kept in single precision like every item geometry.
  const double left = 32.0 + (chart_width - 68.0) * x_per_mille / 1000.0;
  // The y axis runs downwards, so the value is inverted: 1000 per mille gives top 6, and 0 gives
  // 92.
  const double top = 6.0 + 86.0 * (1000.0 - y_per_mille) / 1000.0;
  return {static_cast<float>(left), static_cast<float>(top)};
}

std::optional<int> chart_key_target(int qt_key, int index, int count) {
  switch (qt_key) {
    case Qt::Key_Left:
      if (index > 0) return index - 1;
      return std::nullopt;
    case Qt::Key_Right:
      // With 3 rows, Right on index 2 selects nothing instead of wrapping round.
      if (index + 1 < count) return index + 1;
      return std::nullopt;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return index;
    default:
      return std::nullopt;
  }
}

double ChartLogic::point_left(double chart_width, int x_per_mille) const {
  return place_chart_point(chart_width, x_per_mille, 0).left;
}

// The width and x passed as 0 affect only `left`, which is dropped here.
double ChartLogic::point_top(int y_per_mille) const { return place_chart_point(0, 0, y_per_mille).top; }

int ChartLogic::key_target(int qt_key, int index, int count) const {
  return chart_key_target(qt_key, index, count).value_or(-1);
}

}  // namespace bw
