// The History and Activity lists: the keyed patch keeps rows whose key
// stays, and the model's signals show exactly what changed.
#include "desktop/view_models/history_rows.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace bw {
namespace {

// The struct takes the detail before the key, the reverse of this helper's parameters. Both are
// QStrings, so a swap would still compile. The four remaining fields stay empty, so two rows made
// with the same key and the default detail are equal.
HistoryEntryRow row(const char* key, const char* detail = "d") {
  return {QString::fromLatin1(detail), QString::fromLatin1(key), {}, {}, {}, {}};
}

// Keys in model order, so that one comparison checks both which rows are held and where they
// stand.
std::vector<QString> keys(const HistoryEntryRowModel& model) {
  std::vector<QString> out;
  for (const auto& r : model.rows()) out.push_back(r.key);
  return out;
}

// Spies on one model. A spy counts from the moment it is built, so the tests fill the model first
// and create this afterwards; the rows of the first fill are then not counted.
struct Signals {
  explicit Signals(HistoryEntryRowModel& m)
      : changed(&m, &QAbstractItemModel::dataChanged),
        inserted(&m, &QAbstractItemModel::rowsInserted),
        removed(&m, &QAbstractItemModel::rowsRemoved),
        moved(&m, &QAbstractItemModel::rowsMoved),
        reset(&m, &QAbstractItemModel::modelReset) {}
  QSignalSpy changed, inserted, removed, moved, reset;
};

TEST(HistoryRows, OnlyTheChangedRowIsReplaced) {
  HistoryEntryRowModel model;
  ASSERT_TRUE(patch_history_rows(&model, {row("A"), row("B"), row("C")}));
  Signals s(model);
  ASSERT_TRUE(patch_history_rows(&model, {row("A"), row("B", "new"), row("C")}));
  // Ends the test on failure, since the next line reads the first recorded signal and an empty spy
  // has none.
  ASSERT_EQ(s.changed.count(), 1);
  // dataChanged carries the top-left index as its first argument; row 1 is B.
  EXPECT_EQ(s.changed.at(0).at(0).value<QModelIndex>().row(), 1);
  // Counts cannot be negative, so a sum of 0 proves that all four are 0.
  EXPECT_EQ(s.inserted.count() + s.removed.count() + s.moved.count() + s.reset.count(), 0);
  EXPECT_EQ(model.rows()[1].detail, QStringLiteral("new"));

  ASSERT_TRUE(patch_history_rows(&model, {row("A"), row("B", "new"), row("C")}));
  EXPECT_EQ(s.changed.count(), 1) << "the same rows write nothing";
}

TEST(HistoryRows, MovesInsertsAndRemovals) {
  {
    HistoryEntryRowModel model;
    patch_history_rows(&model, {row("A"), row("B"), row("C")});
    Signals s(model);
    // The expected counts fit this path: C moves up from index 2 to index 1, giving A, C, B, and
    // then B is dropped from the end. Taking B out directly would give a removal and no move.
    patch_history_rows(&model, {row("A"), row("C")});
    // The parentheses keep the commas of the braced list from splitting the macro's arguments.
    EXPECT_EQ(keys(model), (std::vector<QString>{"A", "C"}));
    EXPECT_EQ(s.moved.count(), 1) << "C keeps its identity";
    EXPECT_EQ(s.removed.count(), 1);
    EXPECT_EQ(s.inserted.count(), 0);
  }
  {
    HistoryEntryRowModel model;
    patch_history_rows(&model, {row("A")});
    Signals s(model);
    // A slides from index 0 to 1 because X goes in before it; that shift must count neither as a
    // move nor as a data change.
    patch_history_rows(&model, {row("X"), row("A")});
    EXPECT_EQ(keys(model), (std::vector<QString>{"X", "A"}));
    EXPECT_EQ(s.inserted.count(), 1);
    EXPECT_EQ(s.removed.count() + s.moved.count() + s.changed.count(), 0);
  }
  {
    HistoryEntryRowModel model;
    patch_history_rows(&model, {row("A"), row("B")});
    // An empty list empties the model; it is not taken as "nothing new".
    patch_history_rows(&model, {});
    EXPECT_EQ(model.rowCount(), 0);
  }
  // The patch accepts a plain QObject pointer, so it has to check what it was given: an object of
  // another class and null are both answered with false.
  QObject other;
  EXPECT_FALSE(patch_history_rows(&other, {row("A")}));
  EXPECT_FALSE(patch_history_rows(nullptr, {row("A")}));
}

TEST(HistoryRows, TheViewReachesTheWindowWithEstimates) {
  WindowModel window;
  HistoryView view;
  view.notice = "Local history could not be refreshed.";
  // The second field is the rig's id, the third its label. No currency or price field is set, so
  // the amount to estimate stands in the sentence alone.
  view.price_rows = {{"p1", "7", "Rig 7", "Price change", "Applied", "Price 0.00012 BTC.", "done"}};
  view.revision = 12;
  view.more_activity = true;
  view.load_state = kHistoryRefreshFailed;
  // Rates are units per one USD, received at time 100: with 0.00001 BTC to the dollar, 0.00012 BTC
  // is 0.00012 / 0.00001 = $12.00.
  DisplayRateSet set{100, {{"USD", 1.0}, {"BTC", 0.00001}}};

  // The reading's second value is the current time. It equals the time of receipt, so the rates
  // have age 0.
  apply_history_view(window, view, {set, 100});
  auto* prices = dynamic_cast<HistoryEntryRowModel*>(window.history().history_price_rows());
  ASSERT_NE(prices, nullptr);
  ASSERT_EQ(prices->rowCount(), 1);
  const QModelIndex first = prices->index(0);
  // Looks a role number up by its name. A name the model lacks would give 0, which is
  // Qt::DisplayRole, so a misspelt name shows as a wrong value and not as an error.
  const auto role = [&](const char* name) { return prices->roleNames().key(name); };
  EXPECT_EQ(prices->data(first, role("detail")).toString(), QStringLiteral("Price 0.00012 BTC (\u2248 $12.00 USD)."));
  EXPECT_EQ(prices->data(first, role("rig")).toString(), QStringLiteral("Rig 7"));
  EXPECT_EQ(prices->data(first, role("kind")).toString(), QStringLiteral("Price change"));
  // The failed refresh does not clear the list: the row checked above stands beside this state.
  EXPECT_EQ(window.history().activity_state(), QStringLiteral("failed-retaining"));
  // The text follows the view's revision, 12, and not the number of price rows, which is 1.
  EXPECT_EQ(window.history().history_count_text(), QStringLiteral("12"));
  EXPECT_TRUE(window.history().activity_more_available());
  // The view has no activity rows, yet there is a model: an empty list is not a null one.
  EXPECT_NE(window.history().activity_rows(), nullptr);

  // Stale rates: the same entry shows the unavailable wording, in place.
  apply_history_view(window, view, {set, 220});
  // Time 220 is 120 past the receipt of the rates. The model object has to survive the second
  // call, because prices and first were taken before it and are read again below.
  EXPECT_EQ(window.history().history_price_rows(), prices);
  EXPECT_EQ(prices->data(first, role("detail")).toString(),
            QStringLiteral("Price 0.00012 BTC (USD estimate unavailable)."));
}

// "Load more price records" that reaches older finished executions: the
// worker places them after the executions already listed and before the
// exchanges; the window's list takes them in place and the button's flag
// follows the view.
TEST(HistoryRows, AnOlderPageOfExecutionsGoesInBeforeTheExchanges) {
  WindowModel window;
  HistoryView view;
  view.load_state = kHistoryLoaded;
  // With no amount in the detail there is nothing to estimate, so the empty rates reading passed
  // below is enough and the rows differ by key alone.
  const auto price_row = [](const char* key) { return HistoryRow{key, "", "", "Price change", "Applied", "", ""}; };
  view.price_rows = {price_row("exec:3"), price_row("exec:2"), price_row("price:9")};
  view.more_price = true;
  apply_history_view(window, view, {});
  auto* prices = dynamic_cast<HistoryEntryRowModel*>(window.history().history_price_rows());
  ASSERT_NE(prices, nullptr);
  EXPECT_TRUE(window.history().price_history_more_available());
  Signals s(*prices);

  view.price_rows = {price_row("exec:3"), price_row("exec:2"), price_row("exec:1"), price_row("price:9")};
  view.more_price = false;
  apply_history_view(window, view, {});
  // The spies watch this object. Had the window put another model in its place, their counts would
  // say nothing about the list on show.
  EXPECT_EQ(window.history().history_price_rows(), prices);
  EXPECT_EQ(keys(*prices), (std::vector<QString>{"exec:3", "exec:2", "exec:1", "price:9"}));
  ASSERT_EQ(s.inserted.count(), 1);
  // rowsInserted carries parent, first and last. The new row is at index 2, after exec:3 and
  // exec:2 and before price:9.
  EXPECT_EQ(s.inserted.at(0).at(1).toInt(), 2);
  EXPECT_EQ(s.removed.count() + s.moved.count() + s.reset.count(), 0);
  EXPECT_FALSE(window.history().price_history_more_available());
}

// A price change is written per the rig's unit with the USD a listing day
// of the rig makes at the new price, whatever the display currency; a rig
// the owner's list does not hold keeps the plain change.
TEST(HistoryRows, APriceChangeShowsTheRigsUnitAndItsUsdPerDay) {
  WindowModel window;
  // With EUR chosen the two forms can be told apart: the rig's day value stays in USD, the plain
  // change follows the display currency.
  window.shell().set_display_currency(QStringLiteral("EUR"));
  HistoryView view;
  HistoryRow change{"exec:1", "101", "Demo rig one \u00b7 Rig 101", "Price change", "Applied",
                    "Manual Apply: 0.0001 BTC \u2192 0.000102 BTC. MiningRigRentals kept the old price.", "done"};
  change.currency = "BTC";
  change.previous_price = "0.0001";
  change.new_price = "0.000102";
  // The copy differs in key and rig id alone, so a difference between the two texts comes from
  // whether the rig is known.
  HistoryRow unknown = change;
  unknown.key = "exec:2";
  unknown.rig_id = "103";
  view.price_rows = {change, unknown};
  KnownRigList known;
  KnownRig rig{"101", "Demo rig one"};
  rig.prices = {{"BTC", "0.0001", "th"}};
  // "TH" here and "th" in the price count as the same unit. The day value is 0.000102 BTC/TH x 100
  // TH = 0.0102 BTC, and 0.0102 / 0.00001 = $1020.00.
  rig.advertised = HashrateReading{"100", "TH", "", false};
  known.rigs = {rig};
  const DisplayRateSet set{100, {{"USD", 1.0}, {"EUR", 0.5}, {"BTC", 0.00001}}};

  apply_history_view(window, view, {set, 100}, known);
  auto* prices = dynamic_cast<HistoryEntryRowModel*>(window.history().history_price_rows());
  ASSERT_NE(prices, nullptr);
  ASSERT_EQ(prices->rowCount(), 2);
  const int detail = prices->roleNames().key("detail");
  EXPECT_EQ(prices->data(prices->index(0), detail).toString().toStdString(),
            "Manual Apply: 0.0001 \u2192 0.000102 BTC/TH/day (rig \u2248 $1020.00 USD/day). MiningRigRentals kept the "
            "old price.");
  // Both amounts get their own estimate: 0.0001 BTC is $10.00, times 0.5 is 5.00 EUR, and 0.000102
  // BTC gives 5.10 EUR. No hash unit is named, as neither the row nor a known rig supplies one.
  EXPECT_EQ(prices->data(prices->index(1), detail).toString().toStdString(),
            "Manual Apply: 0.0001 BTC (\u2248 \u20ac5.00 EUR) \u2192 0.000102 BTC (\u2248 \u20ac5.10 EUR). "
            "MiningRigRentals kept the old price.");
}

// Before any rig is read this run (as after a restart), a price change is
// written per the unit its execution recorded, in History and Activity
// alike; the rig's day value is added only while the rig is priced per
// that same unit.
TEST(HistoryRows, APriceChangeKeepsTheRecordedUnitWithoutARigRead) {
  WindowModel window;
  window.shell().set_display_currency(QStringLiteral("USD"));
  HistoryRow change{"exec:1", "101", "Rig 101", "Price change", "Applied",
                    "Automatic pricing: 0.0001 BTC \u2192 0.000102 BTC", "done"};
  change.currency = "BTC";
  change.previous_price = "0.0001";
  change.new_price = "0.000102";
  change.price_unit = "th";
  HistoryView view;
  view.price_rows = {change};
  view.activity_rows = {change};
  const DisplayRateSet set{100, {{"USD", 1.0}, {"BTC", 0.00001}}};
  // Returns a text instead of asserting, because gtest's fatal assertions need a function that
  // returns void. "missing" does not start like the expected sentence, so an absent model or a
  // wrong row count fails the check below.
  auto detail_of = [&](QObject* model) {
    auto* rows = dynamic_cast<HistoryEntryRowModel*>(model);
    if (rows == nullptr || rows->rowCount() != 1) return std::string("missing");
    return rows->data(rows->index(0), rows->roleNames().key("detail")).toString().toStdString();
  };
  const std::string per_unit = "Automatic pricing: 0.0001 \u2192 0.000102 BTC/TH/day";

  struct Case {
    const char* what;
    KnownRigList known;
    std::string starts;
    bool rig_value;
  };
  // The price unit "TH" matches the recorded "th": letter case does not count.
  KnownRig same{"101", "Demo rig one"};
  same.prices = {{"BTC", "0.0001", "TH"}};
  same.advertised = HashrateReading{"100", "TH", "", false};
  // The same rig with its advertised rate still known, so the day value is left out because of the
  // price's unit alone.
  KnownRig other = same;
  other.prices = {{"BTC", "0.1", "PH"}};
  const std::vector<Case> cases = {
      {"no rig read", {}, per_unit, false},
      {"the rig priced per the same unit", {"", {}, {same}}, per_unit, true},
      {"the rig priced per another unit now", {"", {}, {other}}, per_unit, false},
  };
  // One window serves all cases, so the day value has to appear with the second case and go away
  // again with the third.
  for (const Case& c : cases) {
    apply_history_view(window, view, {set, 100}, c.known);
    for (QObject* model : {window.history().history_price_rows(), window.history().activity_rows()}) {
      const std::string detail = detail_of(model);
      // With position 0, rfind can match at the start only, which makes this a starts-with check.
      EXPECT_EQ(detail.rfind(c.starts, 0), 0u) << c.what << ": " << detail;
      EXPECT_EQ(detail.find("(rig \u2248") != std::string::npos, c.rig_value) << c.what << ": " << detail;
    }
  }
}

// After a restart a price change is valued at the advertised rate its
// execution recorded, so the row reads the same from the first frame on as
// after the owner's rigs are read again, whatever the rig advertises now.
TEST(HistoryRows, APriceChangeIsValuedTheSameBeforeAndAfterTheRigsAreRead) {
  WindowModel window;
  window.shell().set_display_currency(QStringLiteral("USD"));
  HistoryRow change{"exec:1", "102", "Rig 102", "Price change", "Applied",
                    "Manual Apply: 0.00000038 BTC \u2192 0.0000004 BTC", "done"};
  change.currency = "BTC";
  change.previous_price = "0.00000038";
  change.new_price = "0.0000004";
  change.price_unit = "th";
  // The recorded rate gives the value: 0.0000004 BTC/TH x 40 TH = 0.000016 BTC, and 0.000016 /
  // 0.00001 = $1.60.
  change.advertised_capacity = "40";
  change.advertised_unit = "th";
  HistoryView view;
  view.price_rows = {change};
  const DisplayRateSet set{100, {{"USD", 1.0}, {"BTC", 0.00001}}};
  const std::string shown =
      "Manual Apply: 0.00000038 \u2192 0.0000004 BTC/TH/day (rig \u2248 $1.60 USD/day)";
  KnownRig read{"102", "Demo rig two"};
  read.prices = {{"BTC", "0.0000004", "th"}};
  read.advertised = HashrateReading{"40", "th", "", false};
  // At 80 TH the same price would make $3.20 a day, so $1.60 in the last case shows that the
  // recorded 40 TH wins.
  KnownRig faster = read;
  faster.advertised = HashrateReading{"80", "th", "", false};
  struct Case {
    const char* what;
    KnownRigList known;
  };
  const std::vector<Case> cases = {
      {"before the first owner read", {}},
      {"after it", {"", std::string("owner-1"), {read}}},
      {"after the rig was made faster", {"", std::string("owner-1"), {faster}}},
  };
  // The first case writes the row with no rig known; the later ones patch the same window and must
  // leave that text as it is.
  for (const Case& c : cases) {
    apply_history_view(window, view, {set, 100}, c.known);
    auto* rows = dynamic_cast<HistoryEntryRowModel*>(window.history().history_price_rows());
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->rowCount(), 1);
    EXPECT_EQ(rows->data(rows->index(0), rows->roleNames().key("detail")).toString().toStdString(), shown) << c.what;
  }
}

}  // namespace
}  // namespace bw
