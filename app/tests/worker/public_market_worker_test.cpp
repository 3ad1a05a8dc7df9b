// A running public feed's pages reach the snapshot the production worker
// publishes on its account tick.

#include <gtest/gtest.h>

#include "app/worker/public_feed_commands.h"
#include "client/public_web/public_page_fetch.h"
#include "client/tests/public_feed/feed_fakes.h"
#include "production_worker.h"
#include "testing/public_pages.h"

namespace bw::worker_test {
namespace {

PublicFetchResult good_page(const PublicRequest& request) {
  std::string body;
  if (std::holds_alternative<MarketPageRequest>(request)) {
    body = testing::market_page_html();
  } else {
    testing::RigListSpec spec;
    spec.rows = {testing::rig_row_html({})};
    body = testing::rig_list_html(spec);
  }
  auto page = parse_public_page(request, body);
  if (!page) return Err{PublicFetchError{PublicFetchErrorKind::SchemaRejected, 0, page.error()}};
  return std::move(*page);
}

class PublicMarketWorker : public ProductionWorker {
 protected:
  void TearDown() override {
    services_->set_public_feed(std::make_unique<PublicFeedHolder>());  // stops the feed's threads
    ProductionWorker::TearDown();
  }

  feed_test::Signal signal_;
  feed_test::FakeFeedClock feed_clock_;
  std::shared_ptr<feed_test::FakeEgress::Shared> egress_ = std::make_shared<feed_test::FakeEgress::Shared>();
  std::shared_ptr<feed_test::FakePages> pages_ = std::make_shared<feed_test::FakePages>(signal_);
  std::shared_ptr<feed_test::FakeConnector> connector_ = std::make_shared<feed_test::FakeConnector>(signal_);
};

TEST_F(PublicMarketWorker, TheFeedsListingsAndSummariesReachTheSnapshot) {
  // Before any feed runs the status reads disabled.
  dispatcher_->run_account_tick(worker_, shutdown_, clock_.monotonic());
  EXPECT_EQ(worker_.snapshot.public_feed.feed_state, 0);
  EXPECT_TRUE(worker_.snapshot.public_listings.empty());

  PublicFeedServices services;
  services.egress = std::make_unique<feed_test::FakeEgress>(egress_);
  services.pages = pages_;
  services.connector = connector_;
  services.clock = &feed_clock_;
  auto built = start_public_feed_supervisors(std::move(services), feed_clock_.wall_seconds() + 3600);
  ASSERT_TRUE(built);
  ASSERT_EQ((*built)->set_public_feed_active(true, true, 8), FeedOutcome::Ok);
  auto holder = std::make_unique<PublicFeedHolder>();
  holder->install(std::move(*built));
  services_->set_public_feed(std::move(holder));
  pages_->answer_with(good_page);

  const auto has = [&](auto pred) {
    return std::any_of(worker_.snapshot.public_listings.begin(), worker_.snapshot.public_listings.end(), pred);
  };
  const auto listing = [](const PublicListingRecord& r) {
    const auto* l = std::get_if<PublicListing>(&r);
    return l != nullptr && l->listing_id == "100" && l->currency == 0 && l->body;
  };
  const auto summary = [](const PublicListingRecord& r) { return std::holds_alternative<PublicCurrencySummary>(r); };
  ASSERT_TRUE(signal_.wait_for([&] {
    worker_.published_state_changed = false;
    dispatcher_->run_account_tick(worker_, shutdown_, clock_.monotonic());
    return has(listing) && has(summary);
  }));
  const PublicFeedStatus& status = worker_.snapshot.public_feed;
  EXPECT_EQ(status.feed_state, 2);
  EXPECT_EQ(status.selected_currency, 0);
  EXPECT_TRUE(status.connections_configured);
  EXPECT_EQ(status.configured_connections, 8);
  EXPECT_GT(status.data_revision, 0u);
  EXPECT_EQ(status.page_currency, 255);
  expect_no_stand_in();
}

}  // namespace
}  // namespace bw::worker_test
