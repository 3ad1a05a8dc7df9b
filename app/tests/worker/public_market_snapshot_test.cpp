// The public feed's updates and status as the worker's snapshot carries
// them to the Market page.

#include "app/worker/public_market_snapshot.h"

#include <gtest/gtest.h>

#include "app/worker/profile_worker.h"
#include "app/worker/public_feed_commands.h"

namespace bw {
namespace {

// Applies hand-made feed updates to a record list with apply_public_feed_updates, then checks what
// publish_public_market writes into a worker's snapshot when no feed is installed. The record
// tests pass one vector from call to call, so later assertions depend on the earlier batches and
// on the order these left. The helpers fix region, speeds and hours, and leave id, currency, price
// and time to each test. The status test looks at the snapshot and its change flag instead.
RigListRow row(std::string id, MarketCurrency currency, std::string price) {
  RigListRow r;
  r.rig_id = std::move(id);
  r.region = "eu";
  r.advertised_hash_rate = {"120", HashRateUnit::T};
  r.hash_rate_5m = {"118", HashRateUnit::T};
  r.hash_rate_15m = {"119", HashRateUnit::T};
  r.hash_rate_30m = {"121", HashRateUnit::T};
  r.price = std::move(price);
  r.min_hours = 3;
  r.max_hours = 48;
  r.currency = currency;
  return r;
}

// The second and third values come back as observed_at and stale_at: 1000 gives 1000 and 1600. The
// time is unsigned, so zero would wrap in the first value.
PageTiming timing(std::uint64_t received) { return {received - 1, received, received + 600, 1, PublicRequestKind::ListPage, false}; }

FeedUpdate whole(std::string id, MarketCurrency c, std::string price, std::uint64_t at) {
  // The row takes a copy of the id here because the update's own id field is moved from it on the
  // next line.
  RigListRow r = row(id, c, std::move(price));
  return RigRowUpdate{c, std::move(id), {}, std::move(r), timing(at)};
}

// Matches on id and currency together and returns null when neither record kind nor key fits. The
// pointer refers into the vector, so look it up again after each apply call, which may move or
// erase records.
const PublicListing* listing(const std::vector<PublicListingRecord>& records, std::string_view id, std::uint8_t c) {
  for (const auto& r : records)
    if (const auto* l = std::get_if<PublicListing>(&r); l && l->listing_id == id && l->currency == c) return l;
  return nullptr;
}

TEST(PublicMarketRecords, ListingsAreKeyedByCurrencyAndIdAndMoveToTheBackWhenChanged) {
  std::vector<PublicListingRecord> records;
  ASSERT_TRUE(apply_public_feed_updates(records, {whole("7", MarketCurrency::BTC, "0.001", 1000),
                                                  whole("7", MarketCurrency::LTC, "0.5", 1000),
                                                  whole("8", MarketCurrency::BTC, "0.002", 1000)}));
  ASSERT_EQ(records.size(), 3u);
  const PublicListing* btc = listing(records, "7", 0);
  ASSERT_TRUE(btc && btc->body);
  EXPECT_EQ(btc->body->rig_id, "7");
  EXPECT_EQ(btc->body->price, "0.001");
  EXPECT_EQ(btc->body->advertised.value, "120");
  EXPECT_EQ(btc->body->advertised.unit, 4);
  // Index 2 is the 30-minute speed, after the 5 and 15 minute ones.
  EXPECT_EQ(btc->body->speeds[2].value, "121");
  EXPECT_EQ(btc->body->price_unit, 5);
  EXPECT_EQ(btc->body->min_hours, 3u);
  EXPECT_EQ(btc->body->max_hours, 48u);
  EXPECT_TRUE(btc->body->available);
  EXPECT_EQ(btc->body->observed_at, 1000u);
  EXPECT_EQ(btc->body->stale_at, 1600u);
  EXPECT_EQ(listing(records, "7", 1)->body->price, "0.5");

  // Changes patch the kept body; the last change of a kind replaces the earlier one.
  RigRowUpdate changed{MarketCurrency::BTC, "7", {PriceChange{"0.003"}, RentableChange{false}, RegionChange{"us"}}, {}, timing(2000)};
  RigRowUpdate again{MarketCurrency::BTC, "7", {PriceChange{"0.004"}}, {}, timing(2100)};
  // Four changes leave two entries: the price 0.004 displaces 0.003 and goes behind the
  // availability change, and the region change adds no entry.
  ASSERT_TRUE(apply_public_feed_updates(records, {changed, again}));
  ASSERT_EQ(records.size(), 3u);
  // The changed BTC listing has moved behind LTC 7 and BTC 8, which were added after it.
  const auto& last = std::get<PublicListing>(records.back());
  EXPECT_EQ(last.listing_id, "7");
  EXPECT_EQ(last.currency, 0);
  ASSERT_EQ(last.body->updates.size(), 2u);
  EXPECT_EQ(last.body->updates[0].kind, 4);
  EXPECT_FALSE(last.body->updates[0].available);
  EXPECT_EQ(last.body->updates[1].kind, 0);
  EXPECT_EQ(last.body->updates[1].price, "0.004");
  EXPECT_EQ(last.body->observed_at, 2100u);
  EXPECT_EQ(last.body->price, "0.001");  // the observed row stays; the change rides on it

  // A whole row again starts over without the earlier changes.
  ASSERT_TRUE(apply_public_feed_updates(records, {whole("7", MarketCurrency::BTC, "0.005", 3000)}));
  EXPECT_TRUE(listing(records, "7", 0)->body->updates.empty());
  EXPECT_EQ(listing(records, "7", 0)->body->price, "0.005");

  // Changes to a rig never seen whole, and updates that show nothing, change nothing.
  RigRowUpdate unknown{MarketCurrency::ETH, "9", {PriceChange{"1"}}, {}, timing(3000)};
  // One call carries both updates, so a false result shows that neither of them altered the list.
  EXPECT_FALSE(apply_public_feed_updates(records, {unknown, StatusUpdate{FeedStatus::Current}}));
  EXPECT_EQ(records.size(), 3u);
}

TEST(PublicMarketRecords, SummariesAreOnePerCurrencyAndRefreshPendingEndsWithAFreshRow) {
  std::vector<PublicListingRecord> records;
  MarketSummary s;
  s.currency = MarketCurrency::DOGE;
  s.available_rigs = 12;
  s.rented_rigs = 3;
  s.last_price = "10";
  s.price_average_20 = "11";
  s.suggested_price = "12";
  PageTiming t = timing(500);
  ASSERT_TRUE(apply_public_feed_updates(records, {MarketPageUpdate{s, t}, whole("7", MarketCurrency::BTC, "1", 500)}));
  s.last_price = "13";
  // The repeated live update for rig 7 must leave a single pending record.
  ASSERT_TRUE(apply_public_feed_updates(records, {MarketPageUpdate{s, timing(900)}, LiveRigUpdate{"7"}, LiveRigUpdate{"7"}}));
  ASSERT_EQ(records.size(), 3u);
  // The second summary replaced the first and went to the back, so the order is now listing,
  // summary, pending.
  const auto& summary = std::get<PublicCurrencySummary>(records[1]);
  EXPECT_EQ(summary.currency, 2);
  EXPECT_EQ(summary.available_count, 12u);
  EXPECT_EQ(summary.rented_count, 3u);
  EXPECT_EQ(summary.last_price, "13");
  EXPECT_EQ(summary.last20_average, "11");
  EXPECT_EQ(summary.suggested, "12");
  EXPECT_EQ(summary.observed_at, 900u);
  EXPECT_EQ(summary.stale_at, 1500u);
  EXPECT_EQ(std::get<PublicRefreshPending>(records[2]).rig_id, "7");

  // A pending record carries a rig id, and the whole row for that id clears it.
  ASSERT_TRUE(apply_public_feed_updates(records, {whole("7", MarketCurrency::BTC, "2", 950)}));
  for (const auto& r : records) EXPECT_FALSE(std::holds_alternative<PublicRefreshPending>(r));
}

TEST(PublicMarketRecords, TheOldestRecordsGoFirstPastTheLimit) {
  std::vector<PublicListingRecord> records;
  std::vector<FeedUpdate> updates;
  // Distinct ids make every update a new record, two more than fit, so 1 and 2 are dropped and 3
  // becomes the front.
  for (std::size_t i = 1; i <= kMaxPublicListingRecords + 2; ++i) updates.push_back(whole(std::to_string(i), MarketCurrency::BTC, "1", 100));
  ASSERT_TRUE(apply_public_feed_updates(records, updates));
  EXPECT_EQ(records.size(), kMaxPublicListingRecords);
  EXPECT_EQ(std::get<PublicListing>(records.front()).listing_id, "3");
}

TEST(PublicMarketStatus, WithoutAFeedTheStatusReadsDisabledAndKeepsTheRecords) {
  ProfileWorker worker;
  worker.snapshot.market_display_currency = 3;
  worker.snapshot.public_feed.data_revision = 4;
  worker.snapshot.public_listings.emplace_back(PublicRefreshPending{"7"});
  worker.snapshot.public_feed.feed_state = 2;  // from a feed that has gone since
  PublicFeedHolder none;
  publish_public_market(worker, none);
  EXPECT_TRUE(worker.published_state_changed);
  const PublicFeedStatus& s = worker.snapshot.public_feed;
  EXPECT_EQ(s.feed_state, 0);
  // With no feed to ask, the selection comes from the snapshot's own market_display_currency.
  EXPECT_EQ(s.selected_currency, 3);
  EXPECT_EQ(s.page_currency, 255);
  EXPECT_EQ(s.data_revision, 4u);
  EXPECT_EQ(worker.snapshot.public_listings.size(), 1u);

  // Cleared by hand so that only the second publish could set it; equal status and records must
  // not count as a change.
  worker.published_state_changed = false;
  publish_public_market(worker, none);
  EXPECT_FALSE(worker.published_state_changed);  // nothing moved
}

}  // namespace
}  // namespace bw
