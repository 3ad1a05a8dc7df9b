// A running public feed's pages reach the snapshot the production worker
// publishes on its account tick.

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/worker/public_feed_commands.h"
#include "client/public_pages/public_page_fetch.h"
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
  // A feed on the fakes, active with eight connections, handed to the worker.
  void start_active_feed() {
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
  }

  void TearDown() override {
    services_->set_public_feed(std::make_unique<PublicFeedHolder>());  // stops the feed's threads
    ProductionWorker::TearDown();
  }

  feed_test::Signal signal_;
  testing::FakeClock feed_clock_{1'800'000'000, feed_test::kFeedMonotonicStart};
  std::shared_ptr<feed_test::FakeEgress::Shared> egress_ = std::make_shared<feed_test::FakeEgress::Shared>();
  std::shared_ptr<feed_test::FakePages> pages_ = std::make_shared<feed_test::FakePages>(signal_);
  std::shared_ptr<feed_test::FakeConnector> connector_ = std::make_shared<feed_test::FakeConnector>(signal_);
};

TEST_F(PublicMarketWorker, TheFeedsListingsAndSummariesReachTheSnapshot) {
  // Before any feed runs the status reads disabled.
  dispatcher_->run_account_tick(worker_, shutdown_, clock_.monotonic());
  EXPECT_EQ(worker_.snapshot.public_feed.feed_state, 0);
  EXPECT_TRUE(worker_.snapshot.public_listings.empty());

  start_active_feed();
  ASSERT_FALSE(HasFatalFailure());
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

TEST_F(PublicMarketWorker, TheAccountSessionsReadyUntilStartsAndRetiresTheFeed) {
  std::vector<std::uint64_t> deadlines;
  services_->set_public_feed(std::make_unique<PublicFeedHolder>(
      [&](std::uint64_t deadline) -> Result<std::unique_ptr<PublicFeedState>, FeedOutcome> {
        deadlines.push_back(deadline);
        PublicFeedServices services;
        services.egress = std::make_unique<feed_test::FakeEgress>(egress_);
        services.pages = pages_;
        services.connector = connector_;
        services.clock = &feed_clock_;
        return start_public_feed_supervisors(std::move(services), deadline);
      },
      &feed_clock_));
  pages_->answer_with(good_page);
  const auto tick = [&] { dispatcher_->run_account_tick(worker_, shutdown_, clock_.monotonic()); };
  const auto ready_until = [&](std::optional<std::uint64_t> until) {
    worker_.shared_status->update([&](SharedStatus& s) { s.account_ready_until = until; });
  };

  // No open profile: a granted deadline starts nothing.
  ASSERT_TRUE(worker_.shared_status);
  ready_until(feed_clock_.wall_seconds() + 600);
  tick();
  EXPECT_TRUE(deadlines.empty());

  run(CreateProfile{profile_folder_});
  run(SetPublicConnections{*worker_.snapshot.profile_generation, 2});
  const std::uint64_t until = feed_clock_.wall_seconds() + 600;
  ready_until(until);
  ASSERT_TRUE(signal_.wait_for([&] {
    tick();
    return std::any_of(worker_.snapshot.public_listings.begin(), worker_.snapshot.public_listings.end(),
                       [](const PublicListingRecord& r) { return std::holds_alternative<PublicListing>(r); });
  }));
  EXPECT_EQ(deadlines, std::vector<std::uint64_t>{until});
  EXPECT_EQ(worker_.snapshot.public_feed.feed_state, 2);
  EXPECT_TRUE(worker_.snapshot.public_feed.connections_configured);
  EXPECT_EQ(worker_.snapshot.public_feed.configured_connections, 2);

  // The grant lapses while the session's check-in is retried (an outage of
  // the service, say): the feed is retired, and the snapshot says it waits
  // for the session rather than that it was switched off. A later grant
  // starts it again by itself.
  feed_clock_.set_wall_seconds(static_cast<std::int64_t>(until));
  tick();
  EXPECT_EQ(worker_.snapshot.public_feed.feed_state, kFeedStatePausedForSession);
  EXPECT_EQ(deadlines.size(), 1u);
  const std::uint64_t later = until + 600;
  ready_until(later);
  tick();
  EXPECT_EQ(deadlines, (std::vector<std::uint64_t>{until, later}));
  EXPECT_NE(worker_.snapshot.public_feed.feed_state, kFeedStatePausedForSession);

  // The session no longer verified: the feed is retired, what it delivered stays.
  ready_until(std::nullopt);
  worker_.published_state_changed = false;
  tick();
  EXPECT_TRUE(worker_.published_state_changed);
  EXPECT_EQ(worker_.snapshot.public_feed.feed_state, 0);
  EXPECT_FALSE(worker_.snapshot.public_listings.empty());
  EXPECT_EQ(deadlines.size(), 2u);

  // Without a grant the feed waits for what gives one: a session being
  // checked in, or, with keys saved and no session, the owner's sign-in.
  const auto session_held = [&](bool held) {
    worker_.shared_status->update([&](SharedStatus& s) { s.account_session = held; });
  };
  session_held(true);
  tick();
  EXPECT_EQ(worker_.snapshot.public_feed.feed_state, kFeedStatePausedForSession);
  session_held(false);
  worker_.snapshot.credentials_configured = true;
  tick();
  EXPECT_EQ(worker_.snapshot.public_feed.feed_state, kFeedStatePausedForSignIn);
  EXPECT_EQ(deadlines.size(), 2u);
  expect_no_stand_in();
}

TEST_F(PublicMarketWorker, AFeedThreadThatThrowsStopsTheFeedAndTheSnapshotSaysSo) {
  start_active_feed();
  ASSERT_FALSE(HasFatalFailure());
  pages_->answer_with([](const PublicRequest&) -> PublicFetchResult { throw std::runtime_error("reader"); });

  ASSERT_TRUE(signal_.wait_for([&] {
    dispatcher_->run_account_tick(worker_, shutdown_, clock_.monotonic());
    return worker_.snapshot.public_feed.feed_state == kFeedStateStoppedByFailure;
  }));
  EXPECT_TRUE(worker_.published_state_changed);
  // The worker goes on with its ticks; the feed stays stopped.
  dispatcher_->run_account_tick(worker_, shutdown_, clock_.monotonic());
  EXPECT_EQ(worker_.snapshot.public_feed.feed_state, kFeedStateStoppedByFailure);
  expect_no_stand_in();
}

}  // namespace
}  // namespace bw::worker_test
