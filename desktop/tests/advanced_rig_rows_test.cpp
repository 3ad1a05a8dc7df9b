// The advanced rig rows: one per rig of the verified snapshot, crypto
// amounts with their estimates, and series models that stay with their rig
// so that an unchanged chart is not rebuilt.
#include "desktop/view_models/advanced_rig_rows.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstdlib>

namespace bw {
namespace {

RigDetail detail(std::string rig_id, std::vector<SeriesPoint> delivery) {
  RigDetail d;
  d.rig_id = std::move(rig_id);
  d.name = "North A";
  d.price_lines = "0.0001 BTC per TH per day";
  d.delivery_points = std::move(delivery);
  d.exact_rental_bound = true;
  return d;
}

const AdvancedRigRowModel& advanced_rows_of(WindowModel& window) {
  auto* model = dynamic_cast<AdvancedRigRowModel*>(window.rigs().advanced_rig_rows());
  if (model == nullptr) std::abort();
  return *model;
}

TEST(AdvancedRigRows, SeriesModelsStayWithTheirRigAndOnlyChangedPointsAreWritten) {
  WindowModel window;
  const SeriesPoint p1{"k1", "101 TH/s", "at 10:00", 0, 500};
  const SeriesPoint p2{"k2", "99 TH/s", "at 10:05", 14, 480};
  std::vector<RigDetail> details = {detail("7", {p1}), detail("9", {})};
  build_advanced_rig_rows(window, details, RatesReading{});
  QObject* const model = window.rigs().advanced_rig_rows();
  const AdvancedRigRow first = advanced_rows_of(window).rows()[0];
  EXPECT_EQ(first.price_lines_text, QStringLiteral("0.0001 BTC (USD estimate unavailable) per TH per day"));
  EXPECT_TRUE(first.extension_offered);
  auto* delivery = dynamic_cast<SampleSeriesModel*>(first.delivery_samples.data());
  ASSERT_NE(delivery, nullptr);
  EXPECT_EQ(delivery->rows()[0], (SamplePoint{"at 10:00", "k1", "101 TH/s", 0, 500}));

  QSignalSpy row_writes(qobject_cast<QAbstractItemModel*>(model), &QAbstractItemModel::dataChanged);
  QSignalSpy point_writes(delivery, &QAbstractItemModel::dataChanged);
  build_advanced_rig_rows(window, details, RatesReading{});
  EXPECT_EQ(window.rigs().advanced_rig_rows(), model);
  EXPECT_EQ(row_writes.count(), 0);
  EXPECT_EQ(point_writes.count(), 0);

  details[0].delivery_points = {p2};
  build_advanced_rig_rows(window, details, RatesReading{});
  EXPECT_EQ(advanced_rows_of(window).rows()[0].delivery_samples.data(), delivery) << "the chart keeps its model";
  EXPECT_EQ(row_writes.count(), 0) << "the row itself is unchanged";
  EXPECT_EQ(point_writes.count(), 1);

  std::swap(details[0], details[1]);  // same count, other rigs: a new model
  build_advanced_rig_rows(window, details, RatesReading{});
  EXPECT_NE(window.rigs().advanced_rig_rows(), model);
  EXPECT_EQ(advanced_rows_of(window).rows()[1].rig_id, QStringLiteral("7"));
}

}  // namespace
}  // namespace bw
