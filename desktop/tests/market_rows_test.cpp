// The Market lists: one row per listing and currency, merged once per data
// revision in the order keys first appeared; refresh-pending marks every
// currency's row of a rig; ages and estimates follow the clock; the visible
// lists hold only the chosen currency and switching empties them first.
#include "desktop/view_models/market_rows.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstdlib>

namespace bw {
namespace {

// A listing observed at 1000 that turns stale at 1300; the tests choose their clocks around these
// two times. Unit 4 reads as TH, and the three speeds are the 5, 15 and 30 minute readings in that
// order. The currency goes into the record as well as its body, so both agree.
PublicListing listing(std::string id, std::uint8_t currency, std::string rig, std::string price) {
  PublicListingBody body;
  body.rig_id = std::move(rig);
  body.name = "North A";
  body.advertised = {"100", 4};
  body.speeds = {PublicHashRate{"101.2", 4}, PublicHashRate{"99.8", 4}, PublicHashRate{"100.4", 4}};
  body.price = std::move(price);
  body.price_unit = 4;
  body.min_hours = 3;
  body.max_hours = 24;
  body.available = true;
  body.currency = currency;
  body.observed_at = 1000;
  body.stale_at = 1300;
  return PublicListing{std::move(id), currency, body};
}

// Returns a reference, so there is no null to hand back, and gtest's fatal assertions cannot be
// used in a function with a result. A wrong or missing model therefore ends the whole test
// program.
template <class Model>
Model& model_of(QObject* object) {
  auto* model = dynamic_cast<Model*>(object);
  if (model == nullptr) std::abort();
  return *model;
}

// One window with the feed state that is built into it. Window and records outlive a build, so a
// second build shows what is kept and what is rewritten. Changed records are merged only when the
// test also raises status.data_revision.
struct Market {
  // Sets the selected currency on every call, and to 0 (BTC) when none is given. A test that wants
  // another currency passes it each time or calls build_market_listing_rows itself. The reading
  // holds a clock but no rates.
  void build(std::uint64_t now, std::uint8_t currency = 0) {
    status.selected_currency = currency;
    build_market_listing_rows(window, status, records, RatesReading{std::nullopt, now}, {});
  }
  // Rows of every currency. The reference points into the model, so a later build may change what
  // it shows.
  const std::vector<MarketListingRow>& all() {
    return model_of<MarketListingRowModel>(window.market().market_rows()).rows();
  }
  const std::vector<MarketListingRow>& visible() {
    return model_of<MarketListingRowModel>(window.market().visible_market_rows()).rows();
  }
  WindowModel window;
  PublicFeedStatus status;
  std::vector<PublicListingRecord> records;
};

TEST(MarketRows, OneRowPerListingAndCurrencyWithItsTexts) {
  Market m;
  m.status.data_revision = 1;
  // The refresh mark names a rig and no currency, which is why it reaches both the BTC and the LTC
  // row of rig 7.
  m.records = {listing("L1", 0, "7", "0.0001"), listing("L9", 1, "7", "0.02"), PublicRefreshPending{"7"}};
  // 1042 is 42 past the observation and before 1300, so the row is not stale; the waiting estimate
  // below comes from the refresh mark.
  m.build(1042);
  ASSERT_EQ(m.all().size(), 2u);
  const MarketListingRow& btc = m.all()[0];
  EXPECT_EQ(btc.row_key, QStringLiteral("BTC:L1"));
  EXPECT_EQ(m.all()[1].row_key, QStringLiteral("LTC:L9"));
  EXPECT_TRUE(btc.refresh_pending && m.all()[1].refresh_pending) << "the rig's rows in every currency";
  EXPECT_EQ(btc.advertised_hashrate, QStringLiteral("100 TH/s"));
  EXPECT_EQ(btc.speeds, QStringLiteral("5m 101.2 TH/s \u00b7 15m 99.8 TH/s \u00b7 30m 100.4 TH/s"));
  EXPECT_EQ(btc.price_unit, QStringLiteral("TH"));
  EXPECT_EQ(btc.rental_hours, QStringLiteral("3\u201324 h"));
  EXPECT_EQ(btc.observation_age, QStringLiteral("Public observation \u00b7 observed 42s ago"));
  EXPECT_EQ(btc.display_estimate, QStringLiteral("USD estimate waiting for fresh market data")) << "refresh pending";
  // Two rows are held, but the count covers the selected currency only: BTC has one.
  EXPECT_EQ(m.window.market().market_row_count(), 1);
  EXPECT_EQ(m.window.market().market_connections_text(),
            QStringLiteral("0 active HTTP \u00b7 limit 0 \u00b7 public socket disconnected"));
}

TEST(MarketRows, APriceAndHashRatesInAnotherUnitThanTheOwnersRigsAreShownInTheirs) {
  Market m;
  m.status.data_revision = 1;
  PublicListing per_ph = listing("L1", 0, "7", "0.00042");
  // Unit 5 reads as PH, so 0.00042 BTC/PH is 0.00042 / 1000 = 0.00000042 BTC/TH, and 1.25 PH/s is
  // 1250 TH/s. The speeds keep unit 4 and need no conversion.
  per_ph.body->price_unit = 5;
  per_ph.body->advertised = {"1.25", 5};
  m.records = {per_ph};
  KnownRigList owner;
  KnownRig rig{"101", "Rig 101"};
  rig.algorithm = "sha256";
  rig.prices = {{"BTC", "0.0001", "th"}};
  owner.rigs = {rig};
  // Built twice: a row already in the owner's unit stays as it is.
  for (int pass = 0; pass < 2; ++pass) {
    build_market_listing_rows(m.window, m.status, m.records, RatesReading{std::nullopt, 1000}, {}, owner);
    EXPECT_EQ(m.all()[0].price, QStringLiteral("0.00000042"));
    EXPECT_EQ(m.all()[0].price_unit, QStringLiteral("TH"));
    EXPECT_EQ(m.all()[0].owner_unit_price, QStringLiteral("Listed by the marketplace as 0.00042 BTC/PH/day"));
    EXPECT_EQ(m.all()[0].advertised_hashrate, QStringLiteral("1250 TH/s"));
    EXPECT_EQ(m.all()[0].speeds, QStringLiteral("5m 101.2 TH/s \u00b7 15m 99.8 TH/s \u00b7 30m 100.4 TH/s"));
    EXPECT_EQ(m.all()[0].rig_label, QStringLiteral("North A \u00b7 Rig 7"));
  }

  // Rigs priced per PH already, priced in differing units, or of another
  // algorithm: the listing as the marketplace wrote it, nothing to add.
  KnownRigList same = owner;
  same.rigs[0].prices[0].unit = "ph";
  KnownRigList differing = owner;
  // The first rig stays per TH and the added one becomes per GH, so there is no single unit to
  // follow.
  differing.rigs.push_back(rig);
  differing.rigs[1].prices[0].unit = "gh";
  KnownRigList other = owner;
  other.rigs[0].algorithm = "scrypt";
  for (const KnownRigList* rigs : {&same, &differing, &other}) {
    // A new window for each owner list, so that no converted row is left over from the list
    // before.
    Market fresh;
    fresh.status.data_revision = 1;
    fresh.records = {per_ph};
    build_market_listing_rows(fresh.window, fresh.status, fresh.records, RatesReading{std::nullopt, 1000}, {}, *rigs);
    EXPECT_EQ(fresh.all()[0].price, QStringLiteral("0.00042"));
    EXPECT_EQ(fresh.all()[0].price_unit, QStringLiteral("PH"));
    EXPECT_EQ(fresh.all()[0].advertised_hashrate, QStringLiteral("1.25 PH/s"));
    // QString compares a null and an empty string as equal, so this accepts either.
    EXPECT_EQ(fresh.all()[0].owner_unit_price, QString());
  }
}

// Works on the decimal text, so no floating-point rounding can creep into a price. A positive
// count moves the point to the left (12 by 3 gives 0.012), a negative one to the right (1.5 by -6
// gives 1500000). Needless zeros go at both ends: 007.10 by 0 gives 7.1.
TEST(MarketRows, MovingTheDecimalPointIsExact) {
  const struct {
    const char* text;
    int places;
    const char* shifted;
  } cases[] = {{"0.00042", 3, "0.00000042"}, {"12", 3, "0.012"},     {"0.0001", -3, "0.1"},
               {"1.5", -6, "1500000"},       {"0.000", 3, "0"},        {"007.10", 0, "7.1"},
               {"123456", 3, "123.456"}};
  // The result is an optional; an empty one compares unequal to the text, so a refused input fails
  // here without being dereferenced.
  for (const auto& c : cases) EXPECT_EQ(shift_decimal_point(c.text, c.places), c.shifted) << c.text;
  // Digits are required on both sides of a point, and signs, exponents, hex and a second point are
  // refused. The answer is then empty, not 0, which would read as a price.
  for (const char* bad : {"", ".5", "5.", "1e3", "-1", "1.2.3", "0x10"})
    EXPECT_FALSE(shift_decimal_point(bad, 3).has_value()) << bad;
}

TEST(MarketRows, ARecordWithAKnownKeyReplacesItsRowInPlaceOncePerRevision) {
  Market m;
  m.status.data_revision = 1;
  m.records = {listing("L1", 0, "7", "0.0001"), listing("L2", 0, "8", "0.0002")};
  m.build(1000);
  PublicListing changed = listing("L1", 0, "7", "0.0003");
  // Three prices compete: 0.0003 in the body, then the updates 0.0004 and 0.0005 in order. The
  // last update has to win.
  changed.body->updates = {{0, "0.0004"}, {0, "0.0005"}};
  m.records = {changed};
  // The records differ but the revision is still 1, so the build must leave the merged rows alone.
  m.build(1000);
  EXPECT_EQ(m.all()[0].price, QStringLiteral("0.0001")) << "same revision: no merge";
  m.status.data_revision = 2;
  m.build(1000);
  // The new records do not mention L2, yet its row stays: a merge adds and replaces, and a listing
  // that is absent from one batch is not dropped.
  ASSERT_EQ(m.all().size(), 2u);
  EXPECT_EQ(m.all()[0].row_key, QStringLiteral("BTC:L1")) << "keeps its place";
  EXPECT_EQ(m.all()[0].price, QStringLiteral("0.0005")) << "the last live price wins";
}

TEST(MarketRows, AgesTurnStaleWithTheClockAndUnreadableTimesSayUnavailable) {
  // 1299 and 1300 sit on either side of the limit: the observation is stale from the very second
  // it names.
  EXPECT_EQ(describe_observation_age("1000", "1300", 1299), "Public observation \u00b7 observed 299s ago");
  EXPECT_EQ(describe_observation_age("1000", "1300", 1300), "Stale public observation \u00b7 observed 300s ago");
  // A leading plus is accepted, but a plus with no digits after it is not, as the next list shows.
  EXPECT_EQ(describe_observation_age("+1000", "1300", 1000), "Public observation \u00b7 observed 0s ago");
  // The last text is 2 to the power 64, one more than a 64-bit unsigned number can hold; it has to
  // be refused and not wrapped round to 0.
  for (const char* bad : {"", "+", "-1", "1e3", "18446744073709551616"})
    EXPECT_EQ(describe_observation_age(bad, "1300", 2000), "Observation time unavailable") << bad;
  // The clock is one second behind the observation. There is no age to tell, and an unsigned 999 -
  // 1000 would wrap to a huge number.
  EXPECT_EQ(describe_observation_age("1000", "1300", 999), "Observation time unavailable");

  Market m;
  m.status.data_revision = 1;
  m.records = {listing("L1", 0, "7", "0.0001")};
  m.build(1100);
  // Attached after the first build, so the filling of the list is not counted.
  QSignalSpy writes(&model_of<MarketListingRowModel>(m.window.market().market_rows()),
                    &QAbstractItemModel::dataChanged);
  // The clock has to be the same as before: the age is part of the row, so a later second would
  // rightly write it again.
  m.build(1100);
  EXPECT_EQ(writes.count(), 0) << "nothing changed, nothing written";
  // Only the clock moves here, not the revision: ages and estimates are rewritten although no
  // record is merged.
  m.build(1400);
  EXPECT_EQ(m.all()[0].observation_age, QStringLiteral("Stale public observation \u00b7 observed 400s ago"));
  EXPECT_EQ(m.all()[0].display_estimate, QStringLiteral("USD estimate waiting for fresh market data"));
}

TEST(MarketRows, SwitchingCurrencyShowsOnlyItsRowsAndScrollsToTheTop) {
  Market m;
  m.status.data_revision = 1;
  // The summary's fields are currency, available, rented, last price, last-20 average, suggested
  // price, observed and stale times.
  m.records = {listing("L1", 0, "7", "0.0001"), listing("L9", 1, "8", "0.02"),
               PublicCurrencySummary{1, 4, 2, "0.02", "0.019", "0.021", 1000, 1300}};
  m.build(1000, 0);
  EXPECT_EQ(m.window.market().market_rows_currency(), QStringLiteral("BTC"));
  // A position other than 0, so that the reset after the switch can be seen.
  m.window.market().set_market_listing_scroll_y(120);
  // The revision stays at 1: switching filters the rows already merged and needs no new data from
  // the feed.
  m.build(1000, 1);
  ASSERT_EQ(m.visible().size(), 1u);
  EXPECT_EQ(m.visible()[0].row_key, QStringLiteral("LTC:L9"));
  EXPECT_EQ(m.window.market().market_rows_currency(), QStringLiteral("LTC"));
  EXPECT_EQ(m.window.market().market_listing_scroll_y(), 0);
  const auto& summaries = model_of<MarketSummaryRowModel>(m.window.market().visible_market_summary_rows()).rows();
  // The summary record carries no unit of its own; with no owner rigs to follow, its prices are
  // shown per PH.
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].summary, QStringLiteral("4 available \u00b7 2 rented \u00b7 last 0.02 LTC/PH/day \u00b7 last-20 average "
                                                 "0.019 LTC/PH/day \u00b7 suggested 0.021 LTC/PH/day"));
}

TEST(MarketRows, ASummarysPricesAreInTheOwnersUnitWithTheirUnitAndEstimate) {
  DisplayRateSet set;
  set.received_at = 1000;
  set.rates = {{"USD", 1.0}, {"EUR", 0.9}, {"GBP", 0.8}, {"BTC", 0.00001}, {"LTC", 0.01},
               {"ETH", 0.0004}, {"DOGE", 10.0}, {"BCH", 0.002}};
  const RatesReading fresh{set, 1010};
  // No rates at all gives "unavailable", whereas a stale summary gives "waiting for fresh market
  // data"; the last two cases tell these apart.
  const RatesReading none{std::nullopt, 1010};
  // 1300 is exactly the summary's stale time. The rates are still supplied, but a stale summary
  // gets no estimate, while its converted prices stay on show.
  const RatesReading later{set, 1300};  // the summary is stale by now
  const std::uint8_t kTh = 4, kGh = 3, kPh = 5;
  // The summary prices are per PH. For an owner in TH, 0.41 / 1000 = 0.00041 BTC, and 0.00041 /
  // 0.00001 = $41.00. For an owner in GH, 30000 / 1000000 = 0.03 LTC, and 0.03 / 0.01 = $3.00. The
  // marketplace text is empty when nothing was converted.
  const struct {
    std::uint8_t currency;
    std::array<std::string, 3> prices;
    std::optional<std::uint8_t> owner;
    const RatesReading* rates;
    const char* summary;
    const char* marketplace;
    const char* estimate;
  } cases[] = {
      {0, {"0.41", "0.4", "0.42"}, kTh, &fresh,
       "3 available \u00b7 1 rented \u00b7 last 0.00041 BTC/TH/day \u00b7 last-20 average 0.0004 BTC/TH/day \u00b7 "
       "suggested 0.00042 BTC/TH/day",
       "Listed by the marketplace as last 0.41 BTC/PH/day \u00b7 last-20 average 0.4 BTC/PH/day \u00b7 suggested 0.42 "
       "BTC/PH/day",
       "last \u2248 $41.00 USD/TH/day \u00b7 last-20 average \u2248 $40.00 USD/TH/day \u00b7 suggested \u2248 $42.00 "
       "USD/TH/day"},
      {1, {"30000", "29500", "31000"}, kGh, &fresh,
       "3 available \u00b7 1 rented \u00b7 last 0.03 LTC/GH/day \u00b7 last-20 average 0.0295 LTC/GH/day \u00b7 "
       "suggested 0.031 LTC/GH/day",
       "Listed by the marketplace as last 30000 LTC/PH/day \u00b7 last-20 average 29500 LTC/PH/day \u00b7 suggested "
       "31000 LTC/PH/day",
       "last \u2248 $3.00 USD/GH/day \u00b7 last-20 average \u2248 $2.95 USD/GH/day \u00b7 suggested \u2248 $3.10 "
       "USD/GH/day"},
      // Owner rigs per PH already, or none to follow: the feed's own unit, named.
      {0, {"0.41", "0.4", "0.42"}, kPh, &fresh,
       "3 available \u00b7 1 rented \u00b7 last 0.41 BTC/PH/day \u00b7 last-20 average 0.4 BTC/PH/day \u00b7 "
       "suggested 0.42 BTC/PH/day",
       "",
       "last \u2248 $41000.00 USD/PH/day \u00b7 last-20 average \u2248 $40000.00 USD/PH/day \u00b7 suggested \u2248 "
       "$42000.00 USD/PH/day"},
      {0, {"0.41", "0.4", "0.42"}, std::nullopt, &none,
       "3 available \u00b7 1 rented \u00b7 last 0.41 BTC/PH/day \u00b7 last-20 average 0.4 BTC/PH/day \u00b7 "
       "suggested 0.42 BTC/PH/day",
       "", "USD estimate unavailable"},
      {0, {"0.41", "0.4", "0.42"}, kTh, &later,
       "3 available \u00b7 1 rented \u00b7 last 0.00041 BTC/TH/day \u00b7 last-20 average 0.0004 BTC/TH/day \u00b7 "
       "suggested 0.00042 BTC/TH/day",
       "Listed by the marketplace as last 0.41 BTC/PH/day \u00b7 last-20 average 0.4 BTC/PH/day \u00b7 suggested 0.42 "
       "BTC/PH/day",
       "USD estimate waiting for fresh market data"},
  };
  for (const auto& c : cases) {
    Market m;
    m.status.data_revision = 1;
    // Set directly, since this test passes its own rates and owner and does not go through
    // Market::build.
    m.status.selected_currency = c.currency;
    m.records = {PublicCurrencySummary{c.currency, 3, 1, c.prices[0], c.prices[1], c.prices[2], 1000, 1300}};
    KnownRigList owner;
    if (c.owner) {
      KnownRig rig{"101", "North", "sha256"};
      // Priced in BTC in the LTC case too: the unit is taken from the owner's rigs whatever
      // currency the price is in.
      rig.prices = {{"BTC", "0.0001", hash_unit_name(*c.owner)}};
      owner.rigs = {rig};
    }
    // Built twice: the texts are written from the feed's own figures each time.
    for (int pass = 0; pass < 2; ++pass) {
      build_market_listing_rows(m.window, m.status, m.records, *c.rates, {}, owner);
      const auto& rows = model_of<MarketSummaryRowModel>(m.window.market().visible_market_summary_rows()).rows();
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].summary, QString::fromUtf8(c.summary)) << c.prices[0];
      EXPECT_EQ(rows[0].marketplace_figures, QString::fromUtf8(c.marketplace)) << c.prices[0];
      EXPECT_EQ(rows[0].display_estimate, QString::fromUtf8(c.estimate)) << c.prices[0];
    }
  }
}

// The owner's own rig is named on Market as on every other screen: by the
// name the owner's read gives it, when the public page gives none or
// another; every other rig by its public name.
TEST(MarketRows, TheOwnersRigIsNamedAsEverywhereElse) {
  KnownRigList owner;
  owner.account = "owner-1";
  owner.rigs = {KnownRig{"102", "Demo rig two"}, KnownRig{"101", "Rig 101"}};
  struct Case {
    const char* rig;
    const char* public_name;
    const KnownRigList* known;
    const char* label;
  };
  // With no owner list and no public name, the rig's id alone makes the label.
  const KnownRigList none;
  const Case cases[] = {
      {"102", "", &owner, "Demo rig two \u00b7 Rig 102"},
      {"102", "Old name", &owner, "Demo rig two \u00b7 Rig 102"},
      {"101", "", &owner, "Rig 101"},
      {"102", "", &none, "Rig 102"},
      {"7", "North A", &owner, "North A \u00b7 Rig 7"},
  };
  for (const Case& c : cases) {
    Market m;
    m.status.data_revision = 1;
    PublicListing row = listing("L1", 0, c.rig, "0.0001");
    // Replaces the name that listing() gives, so an empty public name is tried as well.
    row.body->name = c.public_name;
    m.records = {row};
    build_market_listing_rows(m.window, m.status, m.records, RatesReading{std::nullopt, 1000}, {}, *c.known);
    ASSERT_EQ(m.all().size(), 1u);
    EXPECT_EQ(m.all()[0].rig_label, QString::fromUtf8(c.label)) << c.rig << " '" << c.public_name << "'";
  }
}

TEST(MarketRows, FeedStatusSentences) {
  PublicFeedStatus pacing;
  pacing.feed_state = 1;
  // Page currency 3 is ETH while the selected currency keeps its default, so the ETH in the
  // sentence comes from the page being fetched.
  pacing.page_currency = 3;
  pacing.page = 2;
  // Issue 6 is a wait imposed locally, which the sentence must not call a failed fetch; issue 2,
  // used below, is a real failure by rate limit.
  pacing.page_issue = 6;
  pacing.page_wait_seconds = 12;
  // Once the window has counted the wait down, the sentence says it is over.
  PublicFeedStatus paced_out = pacing;
  paced_out.page_wait_seconds = 0;
  PublicFeedStatus failed = pacing;
  failed.feed_state = 3;
  failed.page_issue = 2;
  // The same state 3 as the failed feed but with no page issue: the sentence then speaks of stale
  // observations and names the selected currency, here LTC.
  PublicFeedStatus stale;
  stale.feed_state = 3;
  stale.selected_currency = 1;
  // A feed that a thread failure stopped says so, not that it is retrying.
  PublicFeedStatus stopped = failed;
  stopped.feed_state = kFeedStateStoppedByFailure;
  // A feed that waits for the session's next check-in is not disabled.
  PublicFeedStatus paused;
  paused.feed_state = kFeedStatePausedForSession;
  // Keys saved and no account session: it waits for the owner's sign-in.
  PublicFeedStatus signed_out;
  signed_out.feed_state = kFeedStatePausedForSignIn;
  const std::pair<PublicFeedStatus, const char*> cases[] = {
      {PublicFeedStatus{}, "Public market feed is disabled. Account reads remain available."},
      {pacing, "Selected ETH listing page 2 is waiting for local provider pacing (12s). No public fetch failed."},
      {paced_out,
       "Selected ETH listing page 2 is waiting for local provider pacing (wait over). No public fetch failed."},
      {failed,
       "Selected ETH listing page 2 fetch failed (rate limited). Market refresh is retrying; each listing shows when "
       "it "
       "was last updated."},
      {stale,
       "Selected LTC observations are stale. Market refresh is retrying; each listing shows when it was last updated."},
      {stopped, "Public market feed stopped after an internal error. Account reads remain available."},
      {paused, "Public market feed paused until the account session is checked in again; it resumes by itself."},
      {signed_out,
       "Public market feed paused until you sign in and the account session is checked in; it resumes by itself "
       "then."},
  };
  for (const auto& [status, expected] : cases) EXPECT_EQ(describe_feed_status(status), QString::fromUtf8(expected));
}

// Fresh listing updates keep the feed "fresh" while the chosen currency's
// summary below the sentence goes stale: the sentence then says the
// observations are stale, as the summary does; another currency's stale
// summary changes nothing.
TEST(MarketRows, AFreshFeedOverAStaleSummarySaysTheObservationsAreStale) {
  Market m;
  m.status.feed_state = 2;
  m.status.data_revision = 1;
  // Listing and BTC summary both turn stale at 1300, the LTC summary already at 1100.
  m.records = {listing("L1", 0, "7", "0.0001"), PublicCurrencySummary{0, 4, 2, "0.02", "0.019", "0.021", 1000, 1300},
               PublicCurrencySummary{1, 4, 2, "0.02", "0.019", "0.021", 1000, 1100}};
  const QString fresh = QStringLiteral("Fresh BTC public observations received. Listing coverage may be partial.");
  // At 1200 the LTC summary is stale and the BTC one is not. BTC is selected, so the sentence
  // stays fresh.
  m.build(1200);
  EXPECT_EQ(m.window.market().market_feed_status(), fresh);
  // The feed state is still 2; the clock reaching the BTC summary's stale time is enough to change
  // the sentence.
  m.build(1300);
  EXPECT_EQ(m.window.market().market_feed_status(),
            QStringLiteral("Selected BTC observations are stale. Market refresh is retrying; each listing shows when it "
                           "was last updated."));
  // A new page brings a fresh summary: fresh again.
  m.status.data_revision = 2;
  m.records = {PublicCurrencySummary{0, 4, 2, "0.02", "0.019", "0.021", 1290, 1600}};
  // The clock has not moved since the stale sentence, and the batch brings no listing. The
  // summary's new stale time, 1600, is what makes the sentence fresh again.
  m.build(1300);
  EXPECT_EQ(m.window.market().market_feed_status(), fresh);
}

}  // namespace
}  // namespace bw
