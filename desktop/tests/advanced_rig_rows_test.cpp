// The advanced rig rows: one per rig of the verified snapshot, crypto
// amounts with their estimates, and series models that stay with their rig
// so that an unchanged chart is not rebuilt.
#include "desktop/view_models/advanced_rig_rows.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/interfaces/window_texts.h"

namespace bw {
namespace {

// Rigs built here differ only in id and delivery points, so the tests tell rows apart by those.
RigDetail detail(std::string rig_id, std::vector<SeriesPoint> delivery) {
  RigDetail d;
  d.rig_id = std::move(rig_id);
  d.name = "North A";
  d.price_lines = "0.0001 BTC per TH per day";
  d.delivery_points = std::move(delivery);
  d.exact_rental_bound = true;
  return d;
}

// Looks the model up anew on each call, because a rebuild may replace it; a reference kept from an
// earlier call could then point at a model that is gone. A wrong type aborts, since a reference
// cannot stand for "none".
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
  // The empty rates are why the price line below reads "USD estimate unavailable".
  build_advanced_rig_rows(window, details, RatesReading{});
  QObject* const model = window.rigs().advanced_rig_rows();
  const AdvancedRigRow first = advanced_rows_of(window).rows()[0];
  EXPECT_EQ(first.price_lines_text, QStringLiteral("0.0001 BTC (USD estimate unavailable) per TH per day"));
  EXPECT_TRUE(first.extension_offered);
  auto* delivery = dynamic_cast<SampleSeriesModel*>(first.delivery_samples.data());
  ASSERT_NE(delivery, nullptr);
  // The fields change order on the way: the series point starts with its key, the sample point
  // with its time text.
  EXPECT_EQ(delivery->rows()[0], (SamplePoint{"at 10:00", "k1", "101 TH/s", 0, 500}));

  // Both spies start after the first build, so they count only what later builds write.
  QSignalSpy row_writes(qobject_cast<QAbstractItemModel*>(model), &QAbstractItemModel::dataChanged);
  QSignalSpy point_writes(delivery, &QAbstractItemModel::dataChanged);
  build_advanced_rig_rows(window, details, RatesReading{});
  EXPECT_EQ(window.rigs().advanced_rig_rows(), model);
  EXPECT_EQ(row_writes.count(), 0);
  EXPECT_EQ(point_writes.count(), 0);

  // One point replaces one point, so the series reports a single change in place. The row refers
  // to the series model, not to its points, and so has nothing to report.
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

// The price the advanced detail lists is the last one MiningRigRentals gave:
// the signed snapshot's, until the owner read or a settled write's readback
// gave the rig's price later.
TEST(AdvancedRigRows, APriceReadAfterTheSignedSnapshotTakesItsPlace) {
  // The snapshot has BTC on and LTC off. The owner read below gives new prices for both and spells
  // the unit in lower case, yet the expected text keeps "TH" and "LTC disabled".
  RigDetail d = detail("101", {});
  d.prices = {{"BTC", "0.00000038", "TH", true, false}, {"LTC", "0.0001", "TH", false, false}};
  d.price_lines = "0.00000038 BTC/TH/day\nLTC disabled";
  KnownRigList known;
  known.rigs = {KnownRig{"101", "North A"}};
  known.rigs[0].prices = {{"BTC", "0.0000003876", "th"}, {"LTC", "0.0002", "th"}};
  const std::string later = "0.0000003876 BTC/TH/day\nLTC disabled\nListed price as MiningRigRentals gave it at " +
                            shown_local_datetime(1'100) + ", after the signed snapshot.";
  struct Case {
    const char* what;
    std::optional<std::uint64_t> read_at;
    std::string read_price;
    std::string shown;
  };
  // The snapshot's time is 1000, and a read must be strictly later to win: 1100 does, 1000 does
  // not. In the last row only the disabled LTC price differs, which is not enough to replace the
  // lines or add the note.
  const std::vector<Case> cases = {
      {"read after the snapshot", 1'100, "0.0000003876", later},
      {"read before it", 900, "0.0000003876", d.price_lines},
      {"read in the same second", 1'000, "0.0000003876", d.price_lines},
      {"never dated", std::nullopt, "0.0000003876", d.price_lines},
      {"read later at the same price", 1'100, "0.00000038", d.price_lines},
  };
  for (const Case& c : cases) {
    // Both fields are rewritten for each case, so the order of the cases does not matter.
    known.rigs[0].prices_read_at = c.read_at;
    known.rigs[0].prices[0].price = c.read_price;
    EXPECT_EQ(latest_price_lines(d, LaterPriceReads{&known, 1'000}), c.shown) << c.what;
  }
  // Brings back the one combination that wins, so that the fallbacks below can only come from the
  // missing read or the missing snapshot time.
  known.rigs[0].prices_read_at = 1'100;
  known.rigs[0].prices[0].price = "0.0000003876";
  EXPECT_EQ(latest_price_lines(d, LaterPriceReads{nullptr, 1'000}), d.price_lines) << "no owner read";
  EXPECT_EQ(latest_price_lines(d, LaterPriceReads{&known, std::nullopt}), d.price_lines) << "no snapshot time";

  // Both places the panel lists the price follow it.
  WindowModel window;
  build_advanced_rig_rows(window, {d}, RatesReading{}, LaterPriceReads{&known, 1'000});
  const AdvancedRigRow& row = advanced_rows_of(window).rows()[0];
  // Checks only the start, because an estimate follows the coin name in the shown line.
  EXPECT_TRUE(row.price_lines_text.startsWith(QStringLiteral("0.0000003876 BTC")))
      << row.price_lines_text.toStdString();
  EXPECT_EQ(row.coin_prices_text, row.price_lines_text);
}

}  // namespace
}  // namespace bw
