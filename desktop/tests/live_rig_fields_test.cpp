// The live-details rows of the owned rigs and the account's currency line.
#include <gtest/gtest.h>

#include <QString>

#include "desktop/view_models/live_rig_fields.h"
#include "desktop/window_model.h"

namespace bw {
namespace {

// A rig with most fields filled. The advertised rate is left unset on purpose of the texts below:
// without it a price per TH cannot be turned into a value for the whole rig.
KnownRig full_rig() {
  KnownRig rig;
  rig.rig_id = "101";
  rig.name = "Basement S19";
  rig.algorithm = "sha256";
  rig.status = "available";
  // These units already end in "/day", while other rigs here carry a bare "th"; both come out as
  // "/TH/day", with the day named once.
  rig.prices = {{"BTC", "0.00001", "th/day"}, {"LTC", "0.002", "th/day"}};
  rig.current = HashrateReading{"98.5", "th", "", false};
  rig.current_window = "5 minute";
  rig.minimum_hours = "3";
  // Start and end are no readable times and have to be shown as they came. The last field, the
  // remaining time, is empty and reads "not supplied".
  rig.rental = KnownRigRental{"r-5", "not a time", "also not", "24", "2", std::nullopt};
  // The available flag is not set here, so the row says "available no" beside the status word
  // "available": the two are shown independently.
  rig.listed = rig.enabled = rig.online = true;
  // Extensions have three states: false reads "disabled", while the second rig, which leaves the
  // field unset, reads "not supplied".
  rig.extensions = false;
  return rig;
}

std::string utf8(const QString& text) { return text.toStdString(); }

TEST(LiveRigFields, RowTexts) {
  KnownRigList known;
  known.rigs = {full_rig(), KnownRig{"102", "Spare"}};
  // Rented without any rental details: the row must still say that the rig is rented instead of
  // showing no rental.
  known.rigs[1].rented = true;
  const auto rows = build_live_rig_rows(known, RatesReading{}, QStringLiteral("EUR"));
  ASSERT_EQ(rows.size(), 2u);
  const LiveRigFieldsRow& a = rows[0];
  // The current 98.5 th does not stand in for the missing advertised rate; the estimates below
  // stay unavailable in spite of it.
  EXPECT_EQ(utf8(a.hashrate), "Advertised: not supplied \u00b7 Current (5 minute): 98.5 th");
  EXPECT_EQ(utf8(a.rental),
            "Rental r-5 \u00b7 start not a time \u00b7 end also not \u00b7 length 24 h \u00b7 extended 2 h \u00b7 "
            "remaining not supplied");
  EXPECT_EQ(utf8(a.status),
            "available \u00b7 listed yes \u00b7 enabled yes \u00b7 available no \u00b7 rented no \u00b7 online yes");
  EXPECT_EQ(utf8(a.terms), "Minimum 3 h \u00b7 maximum not supplied \u00b7 extensions disabled");
  // Beside a rental the price says whose it is: the listing's, now.
  EXPECT_EQ(utf8(a.listing_price), "Listing's prices now, what a new rental pays:\n" + utf8(a.price));
  // Two prices, two lines; without an advertised rate the estimate is unavailable.
  const QStringList lines = a.price.split(QLatin1Char('\n'));
  // Stops here on a wrong count, as the next lines index into the list.
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(utf8(lines[0]), "0.00001 BTC/TH/day (rig EUR estimate unavailable \u2014 rate unit not supplied)");
  EXPECT_EQ(utf8(lines[1]), "0.002 LTC/TH/day (rig EUR estimate unavailable \u2014 rate unit not supplied)");

  const LiveRigFieldsRow& b = rows[1];
  EXPECT_EQ(utf8(b.price), "Price: not supplied");
  EXPECT_EQ(utf8(b.listing_price), "Listing's price: not supplied");
  EXPECT_EQ(utf8(b.rental), "Rental: rented; active owner timing was not supplied");
  EXPECT_EQ(utf8(b.terms), "Minimum not supplied \u00b7 maximum not supplied \u00b7 extensions not supplied");
  EXPECT_EQ(utf8(b.hashrate), "Advertised: not supplied \u00b7 Current: not supplied");
}

// The price per the rig's own unit, exact, and what a listing day of the
// whole rig makes in the display currency.
TEST(LiveRigFields, APriceIsPerTheRigsUnitWithTheRigsDayInTheDisplayCurrency) {
  KnownRigList known;
  known.rigs = {full_rig()};
  known.rigs[0].prices = {{"BTC", "0.0001", "th"}};
  // 0.0001 BTC/TH x 100.50 TH = 0.01005 BTC; divided by 0.00001 that is $1005.00, and times 0.5 it
  // is 502.50 EUR.
  known.rigs[0].advertised = HashrateReading{"100.50", "th", "", false};
  const DisplayRateSet set{100, {{"USD", 1.0}, {"EUR", 0.5}, {"BTC", 0.00001}}};
  const auto rows = build_live_rig_rows(known, RatesReading{set, 100}, QStringLiteral("EUR"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(utf8(rows[0].price), "0.0001 BTC/TH/day (rig \u2248 \u20ac502.50 EUR/day)");
  // A single price follows its heading on the same line; with two prices the heading is in the
  // plural and stands on a line of its own.
  EXPECT_EQ(utf8(rows[0].listing_price),
            "Listing's price now, what a new rental pays: 0.0001 BTC/TH/day (rig \u2248 \u20ac502.50 EUR/day)");
}

TEST(LiveRigFields, ModelStaysForTheSameRigsAndTheCurrencyLineWaitsForTheAccount) {
  WindowModel window;
  KnownRigList known;
  known.rigs = {full_rig(), KnownRig{"102", "Spare"}};
  // The first flag is the platform's, the second the account's.
  known.currencies = {{"BTC", true, true}, {"DOGE", true, false}};
  build_live_rig_fields(window, known, RatesReading{});
  EXPECT_TRUE(window.rigs().account_currencies_text().isEmpty()) << "no account yet";
  QObject* first = window.rigs().live_rig_rows();
  ASSERT_NE(first, nullptr);

  known.account = "owner-77";
  known.rigs[1].name = "Renamed";
  build_live_rig_fields(window, known, RatesReading{});
  // The same rig ids in the same order keep the model object, so a changed name is written into
  // the existing row.
  EXPECT_EQ(window.rigs().live_rig_rows(), first);
  EXPECT_EQ(utf8(window.rigs().account_currencies_text()),
            "BTC (platform enabled, account enabled) \u00b7 DOGE (platform enabled, account disabled)");
  const auto* model = dynamic_cast<const LiveRigFieldsModel*>(first);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->rows()[1].name, QStringLiteral("Renamed"));

  // The ids are now 102, 101. The set of rigs is the same, but the model is kept for an unchanged
  // order only.
  std::swap(known.rigs[0], known.rigs[1]);
  build_live_rig_fields(window, known, RatesReading{});
  EXPECT_NE(window.rigs().live_rig_rows(), first) << "another order: a new model";

  known.rigs.clear();
  build_live_rig_fields(window, known, RatesReading{});
  // With no rigs left the window still has a model, one without rows, and the account id stays on
  // show.
  const auto* emptied = dynamic_cast<const LiveRigFieldsModel*>(window.rigs().live_rig_rows());
  ASSERT_NE(emptied, nullptr);
  EXPECT_EQ(emptied->rowCount(), 0);
  EXPECT_EQ(window.rigs().mrr_account_id_text(), QStringLiteral("owner-77"));
}

}  // namespace
}  // namespace bw
