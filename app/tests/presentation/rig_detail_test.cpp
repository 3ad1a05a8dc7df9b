/*
 * Checks how a verified snapshot turns into the texts and charts shown for a rig. Snapshots built
 * by the two helpers go through record_rig_series_samples, which fills a store of delivery and
 * rental series, and through build_rig_details, which forms the texts from snapshot and store. The
 * last tests work on a single series: which samples it takes, when it drops old ones, and how they
 * are scaled to chart points. Time is passed in as a fixed value, so the results do not depend on
 * the clock.
 */
#include "app/presentation/rig_detail.h"

#include <gtest/gtest.h>

#include "app/presentation/rig_series.h"

namespace bw {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000;

// Leaves prices and delivery windows empty; the tests that need them add their own.
SnapshotRig rig(const std::string& id) {
  SnapshotRig r;
  r.rig_id = id;
  r.name = "Rig " + id;
  r.algorithm = "sha256";
  r.region = "eu";
  r.listing_status = "enabled";
  r.availability = "available";
  r.advertised_hash = "100";
  r.advertised_unit = "TH";
  r.price_unit = "TH";
  r.minimum_hours = "3";
  r.maximum_hours = "72";
  return r;
}

// Sets an original price but no unit for it, which the "per native unit" text further down relies
// on.
SnapshotRental rental(const std::string& id, const std::string& rig_id, std::uint64_t start, std::uint64_t end) {
  SnapshotRental r;
  r.rental_id = id;
  r.rig_id = rig_id;
  r.algorithm = "sha256";
  r.advertised_hash = "100";
  r.advertised_unit = "TH";
  r.currency = "BTC";
  r.price = "0.0001";
  r.price_unit = "TH";
  r.original_price = "0.0002";
  r.paid = "0.003";
  r.length_hours = "24";
  r.extended_hours = "0";
  r.start = start;
  r.end = end;
  return r;
}

TEST(RigDetail, DeliveryHashTexts) {
  struct Case {
    const char* text;
    bool recorded;
  };
  // Digits with at most one point are recorded; signs, exponents, spaces, a lone point and the
  // 33-digit text are not.
  const Case cases[] = {
      {"12.5", true}, {"0", true},      {"007.10", true}, {"", false},  {"-1", false},
      {"1e3", false}, {"1.2.3", false}, {" 1", false},    {".", false}, {"123456789012345678901234567890123", false}};
  for (const Case& c : cases) {
    VerifiedListingSnapshot snapshot;
    snapshot.rigs = {rig("1")};
    snapshot.rigs[0].windows = {{"last_5min", c.text, "TH"}};
    RigSeriesStore store;
    record_rig_series_samples(store, snapshot, kNow);
    // Has to come before the lookups with [], which would insert an empty series and make the
    // count 1.
    EXPECT_EQ(store.delivery.count("1") == 1, c.recorded) << c.text;
    if (c.recorded) {
      EXPECT_EQ(store.delivery["1"].label, "TH /s");
      // The text is kept as reported, so "007.10" gives "007.10 TH /s" with its zeros.
      EXPECT_EQ(store.delivery["1"].samples.at(0).text, std::string(c.text) + " TH /s");
    }
  }
}

TEST(RigDetail, RentalSeriesAndCurrentRentalBlock) {
  struct Case {
    const char* name;
    std::vector<SnapshotRental> rentals;
    bool series;
    std::string block_start;
  };
  // A rental is active from its start up to, but not including, its end. The series exists only
  // with exactly one active rental: two overlapping ones leave none, as it could not be told which
  // one is meant.
  const Case cases[] = {
      {"end equals now: not active", {rental("r1", "1", kNow - 60, kNow)}, false, "No active rental"},
      {"start equals now: active", {rental("r1", "1", kNow, kNow + 90)}, true, "Current rental r1\n"},
      {"two overlapping",
       {rental("r1", "1", kNow - 5, kNow + 90), rental("r2", "1", kNow - 1, kNow + 60)},
       false,
       "Multiple active rentals were reported for this rig. Exact extension binding is disabled."},
  };
  for (const Case& c : cases) {
    VerifiedListingSnapshot snapshot;
    snapshot.rigs = {rig("1")};
    snapshot.rentals = c.rentals;
    RigSeriesStore store;
    // A series left from an earlier rental shows that recording removes it when no single rental
    // is active, rather than merely adding none.
    store.rental["1"] = {"old", RigSampleSeries{}};
    record_rig_series_samples(store, snapshot, kNow);
    EXPECT_EQ(store.rental.count("1") == 1, c.series) << c.name;
    const auto details = build_rig_details(snapshot, store, kNow, nullptr);
    ASSERT_EQ(details.size(), 1u);
    // rfind with position 0 tests for a prefix, so the rest of the block may vary.
    EXPECT_EQ(details[0].current_rental.rfind(c.block_start, 0), 0u) << c.name << ": " << details[0].current_rental;
  }
}

TEST(RigDetail, MinutesRemainingRoundToEven) {
  // 90 seconds are 1.5 minutes and give 2; 150 seconds are 2.5 and also give 2, where rounding
  // halves up would give 3. The sample's value keeps the fraction.
  for (auto [seconds, value, text] : {std::tuple{90, 1.5, "2 minutes remaining"}, {150, 2.5, "2 minutes remaining"}}) {
    VerifiedListingSnapshot snapshot;
    snapshot.rigs = {rig("1")};
    snapshot.rentals = {rental("r1", "1", kNow - 10, kNow + static_cast<std::uint64_t>(seconds))};
    RigSeriesStore store;
    record_rig_series_samples(store, snapshot, kNow);
    const auto& sample = store.rental.at("1").second.samples.at(0);
    EXPECT_DOUBLE_EQ(sample.value, value);
    EXPECT_EQ(sample.text, text);
  }
}

TEST(RigDetail, FieldsOfARigWithoutPricesAndARentalWithoutOriginalUnit) {
  VerifiedListingSnapshot snapshot;
  snapshot.rigs = {rig("1"), rig("2")};
  snapshot.rigs[1].prices = {{"BTC", "0.0001", true, true}, {"LTC", "0.1", false, false}};
  snapshot.rigs[1].windows = {{"last_5min", "95", "TH"}, {"last_15min", "10.0.0.1", "TH"}};
  snapshot.rentals = {rental("r9", "1", kNow - 10, kNow + 600)};
  // Stays empty, so the delivery texts expected below must come from the snapshot's windows and
  // not from recorded series.
  RigSeriesStore store;
  const auto d = build_rig_details(snapshot, store, kNow, [](std::string_view id, std::uint64_t) { return id == "1"; });
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].price_lines, "");
  EXPECT_EQ(d[0].current_price, "No current coin price reported");
  EXPECT_NE(d[0].current_rental.find("\nOriginal price: 0.0002 per native unit\n"), std::string::npos);
  EXPECT_TRUE(d[0].exact_rental_bound);
  EXPECT_FALSE(d[1].exact_rental_bound);
  // Rental r9 is active on this rig, yet the summary says not rented: it does not follow the
  // rental list.
  EXPECT_EQ(d[0].summary, "Not rented \u00B7 Offline \u00B7 sha256 \u00B7 eu");
  EXPECT_EQ(d[0].rental_terms, "3\u201372 hours \u00B7 extensions off");
  // One line per coin; a disabled coin shows neither its price nor the auto price note.
  EXPECT_EQ(d[1].price_lines, "0.0001 BTC/TH/day \u00B7 MRR auto price enabled\nLTC disabled");
  EXPECT_EQ(d[1].advertised,
            "Advertised: 100 TH /s \u00B7 5 minutes: 95 TH /s \u00B7 15 minutes: [redacted provider content] TH /s");
  EXPECT_EQ(d[1].last_5min, "95 TH /s");
  // The window value is no plain decimal, so the marker replaces it while the unit stays.
  EXPECT_EQ(d[1].last_15min, "[redacted provider content] TH /s");
  EXPECT_EQ(d[1].last_30min, "Not reported");
  EXPECT_EQ(d[0].rental_lines.rfind("Rental r9 \u00B7 its renter pays 0.0001 BTC/TH/day \u00B7 ends ", 0), 0u);
}

TEST(RigSeries, AppendRules) {
  RigSampleSeries s;
  // Time zero, a negative value and NaN are each refused, even on an empty series.
  append_series_sample(s, 0, 1, "a", "x");
  append_series_sample(s, 10, -1, "a", "x");
  append_series_sample(s, 10, std::nan(""), "a", "x");
  EXPECT_TRUE(s.samples.empty());
  append_series_sample(s, 100, 1, "a", "one");
  append_series_sample(s, 100, 2, "a", "two");  // same time replaces
  append_series_sample(s, 50, 3, "a", "old");   // older is dropped
  ASSERT_EQ(s.samples.size(), 1u);
  EXPECT_EQ(s.samples[0].text, "two");
  append_series_sample(s, 200, 1, "b", "new label");  // restarts
  ASSERT_EQ(s.samples.size(), 1u);
  // The 100 samples run from 300 to 6240, well within six hours, so the size is bound by the count
  // here and not by age.
  for (std::uint64_t t = 300; t < 300 + 100 * 60; t += 60) append_series_sample(s, t, 1, "b", "m");
  EXPECT_EQ(s.samples.size(), kMaxSeriesSamples);
  append_series_sample(s, 300 + 100 * 60 + kSeriesWindowSeconds, 1, "b", "late");
  EXPECT_EQ(s.samples.size(), 1u);  // everything older than six hours went
}

TEST(RigSeries, ChartPoints) {
  RigSampleSeries s;
  s.label = "TH /s";
  s.samples = {{"a", kNow - 21'600, 0.5}, {"b", kNow - 10'800, 2.0}, {"c", kNow, 4.0}};
  const auto points = build_chart_points(s);
  // The six hours before the newest sample map to x 0 to 1000, so 10'800 seconds back is 500.
  // Heights are relative to the largest value: 0.5 of 4.0 gives 125.
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].x, 0);
  EXPECT_EQ(points[1].x, 500);
  EXPECT_EQ(points[2].x, 1000);
  EXPECT_EQ(points[0].y, 125);
  EXPECT_EQ(points[2].y, 1000);
  EXPECT_EQ(points[2].key, std::to_string(kNow));
  EXPECT_NE(points[2].tooltip.find(" \u00B7 c TH /s"), std::string::npos);
  // Values below 1 are scaled against 1.
  RigSampleSeries small;
  small.samples = {{"z", 5, 0.25}};
  EXPECT_EQ(build_chart_points(small)[0].y, 250);
  // The newest sample sits at the right edge even when its time, here 5, is smaller than the
  // window's length.
  EXPECT_EQ(build_chart_points(small)[0].x, 1000);
}

}  // namespace
}  // namespace bw
