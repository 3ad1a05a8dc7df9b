#pragma once
// The six-hour chart's arithmetic: where a sample's point sits in the plot
// and which sample a key press on a point selects. The chart's QML only
// binds these results.

#include <QObject>
#include <QtQml/qqml.h>

#include <optional>

namespace bw {

// Top-left corner of a sample's 10 by 10 point in the plot area of a chart
// `chart_width` wide. Positions outside 0..1000 land beyond the axes on
// purpose: the plot does not clip and nothing is moved back.
struct ChartPointBox {
  float left = 0;
  float top = 0;
};
ChartPointBox place_chart_point(double chart_width, int x_per_mille, int y_per_mille);

// The row that a key press on the point at `index` (of `count` rows)
// selects, or nothing when the key is not the chart's and must pass on.
// Arrows select a neighbour, Space and Return the point's own sample.
std::optional<int> chart_key_target(int qt_key, int index, int count);

// The same for QML.
class ChartLogic : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE double point_left(double chart_width, int x_per_mille) const;
  Q_INVOKABLE double point_top(int y_per_mille) const;
  // -1 when the key passes on.
  Q_INVOKABLE int key_target(int qt_key, int index, int count) const;
};

}  // namespace bw
