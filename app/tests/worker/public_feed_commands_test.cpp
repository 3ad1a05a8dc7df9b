// The public feed as the worker's commands reach it: the holder over a real
// feed runtime, and the settings and close commands of the production
// worker with a stand-in feed.

#include "app/worker/public_feed_commands.h"

#include <gtest/gtest.h>

#include "app/interfaces/shared_status_cell.h"
#include "client/tests/public_feed/feed_fakes.h"
#include "production_worker.h"
#include "app/tests/interfaces/shared_status_cell_support.h"

namespace bw::worker_test {
namespace {

class PublicFeedHolderTest : public ::testing::Test {
 protected:
  std::unique_ptr<PublicFeedState> start() {
    PublicFeedServices services;
    services.egress = std::make_unique<feed_test::FakeEgress>(egress_);
    services.pages = pages_;
    services.connector = connector_;
    services.clock = &clock_;
    auto built = start_public_feed_supervisors(std::move(services), clock_.wall_seconds() + 3600);
    EXPECT_TRUE(built);
    if (!built) return nullptr;
    EXPECT_EQ((*built)->set_public_feed_active(true, false, 0), FeedOutcome::Ok);
    return std::move(*built);
  }

  feed_test::Signal signal_;
  testing::FakeClock clock_{1'800'000'000, feed_test::kFeedMonotonicStart};
  std::shared_ptr<feed_test::FakeEgress::Shared> egress_ = std::make_shared<feed_test::FakeEgress::Shared>();
  std::shared_ptr<feed_test::FakePages> pages_ = std::make_shared<feed_test::FakePages>(signal_);
  std::shared_ptr<feed_test::FakeConnector> connector_ = std::make_shared<feed_test::FakeConnector>(signal_);
};

TEST_F(PublicFeedHolderTest, WithoutAFeedNothingRunsAndNothingIsTaken) {
  PublicFeedHolder holder;
  EXPECT_FALSE(holder.running());
  EXPECT_FALSE(holder.set_connections(true, 3));
  holder.set_currency(2);
  holder.drop();
  EXPECT_EQ(holder.feed(), nullptr);
}

TEST_F(PublicFeedHolderTest, ARunningFeedTakesTheChoicesUntilItIsDropped) {
  const std::size_t threads_before = feed_test::thread_count();
  PublicFeedHolder holder;
  holder.install(start());
  ASSERT_TRUE(holder.running());
  EXPECT_TRUE(holder.set_connections(true, 3));
  EXPECT_TRUE(holder.set_connections(false, 0));

  const bool us_only = holder.feed()->scheduler().selection_us_regions_only();
  holder.set_currency(3);
  EXPECT_EQ(holder.feed()->scheduler().selection_currency(), MarketCurrency::ETH);
  EXPECT_EQ(holder.feed()->scheduler().selection_us_regions_only(), us_only);
  holder.set_currency(5);  // no such currency: unchanged
  EXPECT_EQ(holder.feed()->scheduler().selection_currency(), MarketCurrency::ETH);

  // A second feed replaces the first, which is shut down.
  holder.install(start());
  EXPECT_TRUE(holder.running());
  holder.drop();
  EXPECT_FALSE(holder.running());
  EXPECT_TRUE(signal_.wait_for([&] { return feed_test::thread_count() == threads_before; }));
}

// The account tick's upkeep of a holder that starts its own feeds.
class FeedUpkeepTest : public PublicFeedHolderTest {
 protected:
  PublicFeedHolder holder() {
    return PublicFeedHolder(
        [this](std::uint64_t deadline) -> Result<std::unique_ptr<PublicFeedState>, FeedOutcome> {
          starts_.push_back(deadline);
          if (refuse_start_) return Err{FeedOutcome::Internal};
          PublicFeedServices services;
          services.egress = std::make_unique<feed_test::FakeEgress>(egress_);
          services.pages = pages_;
          services.connector = connector_;
          services.clock = &clock_;
          return start_public_feed_supervisors(std::move(services), deadline);
        },
        &clock_);
  }
  bool follow(PublicFeedHolder& h, FeedReadiness readiness, std::uint64_t until) {
    return h.follow_readiness({readiness, until}, [this] { return choice_; });
  }
  std::uint64_t in(std::uint64_t seconds) const { return clock_.wall_seconds() + seconds; }

  std::vector<std::uint64_t> starts_;
  bool refuse_start_ = false;
  std::optional<FeedStartChoice> choice_ = FeedStartChoice{3, 6};
};

TEST_F(FeedUpkeepTest, ReadinessIsReadFromTheSharedStatus) {
  const auto cell = std::make_shared<SharedStatusCell>();
  EXPECT_EQ(probe_feed_readiness(nullptr, 100).readiness, FeedReadiness::NotVerified);
  EXPECT_EQ(probe_feed_readiness(cell, 100).readiness, FeedReadiness::NotVerified);
  cell->update([](SharedStatus& s) { s.account_ready_until = 200; });
  const struct {
    std::optional<std::uint64_t> now;
    FeedReadiness expected;
  } cases[] = {{199, FeedReadiness::Verified}, {200, FeedReadiness::Lapsed}, {std::nullopt, FeedReadiness::Lapsed}};
  for (const auto& c : cases) {
    const AccountFeedReadiness r = probe_feed_readiness(cell, c.now);
    EXPECT_EQ(r.readiness, c.expected);
    EXPECT_EQ(r.ready_until, 200u);
  }
  poison_shared_status(*cell);
  EXPECT_EQ(probe_feed_readiness(cell, 100).readiness, FeedReadiness::Unavailable);
}

TEST_F(FeedUpkeepTest, AVerifiedSessionStartsKeepsAndExtendsOneFeed) {
  PublicFeedHolder h = holder();
  EXPECT_TRUE(follow(h, FeedReadiness::Verified, in(60)));
  ASSERT_TRUE(h.running());
  PublicFeedState* first = h.feed();
  // Given the display currency (US regions) and the saved choice, switched on.
  EXPECT_EQ(first->scheduler().selection_currency(), MarketCurrency::ETH);
  EXPECT_TRUE(first->scheduler().selection_us_regions_only());
  EXPECT_TRUE(first->scheduler().connections_present());
  EXPECT_EQ(first->scheduler().connections(), 6);
  EXPECT_TRUE(first->scheduler().active());

  EXPECT_FALSE(follow(h, FeedReadiness::Verified, in(60)));  // same deadline: kept
  EXPECT_TRUE(follow(h, FeedReadiness::Verified, in(120)));  // later: extended in place
  EXPECT_EQ(h.feed(), first);
  EXPECT_EQ(first->deadline(), in(120));
  EXPECT_EQ(starts_, std::vector<std::uint64_t>{in(60)});

  // Signed out: retired. The extended deadline is spent with it: only a
  // later one starts a feed again.
  EXPECT_TRUE(follow(h, FeedReadiness::NotVerified, 0));
  EXPECT_EQ(h.feed(), nullptr);
  EXPECT_FALSE(follow(h, FeedReadiness::Verified, in(120)));
  EXPECT_TRUE(follow(h, FeedReadiness::Verified, in(121)));
  EXPECT_EQ(starts_, (std::vector<std::uint64_t>{in(60), in(121)}));
}

TEST_F(FeedUpkeepTest, ALapsedOrFailedFeedWaitsForALaterDeadline) {
  PublicFeedHolder h = holder();
  ASSERT_TRUE(follow(h, FeedReadiness::Verified, in(60)));
  EXPECT_TRUE(follow(h, FeedReadiness::Lapsed, in(60)));
  EXPECT_EQ(h.feed(), nullptr);
  // The same deadline read as verified again (the clock set back) starts
  // nothing; a later grant does.
  EXPECT_FALSE(follow(h, FeedReadiness::Verified, in(60)));
  EXPECT_TRUE(follow(h, FeedReadiness::Verified, in(90)));
  ASSERT_TRUE(h.running());

  // A feed switched off by a failure is retired and not restarted for its
  // own deadline.
  ASSERT_EQ(h.feed()->set_public_feed_active(false, true, 6), FeedOutcome::Ok);
  EXPECT_TRUE(follow(h, FeedReadiness::Verified, in(90)));
  EXPECT_EQ(h.feed(), nullptr);

  // A start that fails is tried again only with the next deadline.
  refuse_start_ = true;
  EXPECT_FALSE(follow(h, FeedReadiness::Verified, in(100)));
  EXPECT_FALSE(follow(h, FeedReadiness::Verified, in(100)));
  refuse_start_ = false;
  EXPECT_TRUE(follow(h, FeedReadiness::Verified, in(110)));
  EXPECT_EQ(starts_, (std::vector<std::uint64_t>{in(60), in(90), in(100), in(110)}));

  // A poisoned status retires the feed; closing the profile forgets the
  // deadlines, so the next profile's session starts afresh.
  EXPECT_TRUE(follow(h, FeedReadiness::Unavailable, 0));
  EXPECT_EQ(h.feed(), nullptr);
  h.drop();
  EXPECT_TRUE(follow(h, FeedReadiness::Verified, in(110)));
  EXPECT_TRUE(h.running());
}

TEST_F(FeedUpkeepTest, NoFeedStartsWithoutAnOpenProfilesChoiceOrAStarter) {
  choice_ = std::nullopt;
  PublicFeedHolder h = holder();
  EXPECT_FALSE(follow(h, FeedReadiness::Verified, in(60)));
  EXPECT_EQ(h.feed(), nullptr);
  // A holder without a starter leaves an installed feed to its installer.
  PublicFeedHolder plain;
  plain.install(start());
  EXPECT_FALSE(follow(plain, FeedReadiness::NotVerified, 0));
  EXPECT_TRUE(plain.running());
}

// What the commands ask of a running feed.
class RecordingFeed final : public PublicFeedControl {
 public:
  struct Log {
    bool running = true;
    bool accepts = true;
    std::vector<std::string> calls;
  };
  explicit RecordingFeed(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  bool running() const override { return log_->running; }
  void drop() override {
    log_->calls.push_back("drop");
    log_->running = false;
  }
  bool set_connections(bool enabled, std::uint8_t count) override {
    log_->calls.push_back("connections " + std::to_string(enabled) + " " + std::to_string(count));
    return log_->accepts;
  }
  void set_currency(std::uint8_t currency) override { log_->calls.push_back("currency " + std::to_string(currency)); }

 private:
  std::shared_ptr<Log> log_;
};

class PublicFeedCommands : public ProductionWorker {
 protected:
  void SetUp() override {
    ProductionWorker::SetUp();
    services_->set_public_feed(std::make_unique<RecordingFeed>(feed_));
  }
  std::shared_ptr<RecordingFeed::Log> feed_ = std::make_shared<RecordingFeed::Log>();
};

TEST_F(PublicFeedCommands, SettingsReachTheRunningFeedAndCloseDropsIt) {
  run(CreateProfile{profile_folder_});
  // The market display works without an open profile.
  run(CloseProfile{});
  feed_->running = true;
  feed_->calls.clear();
  run(SetMarketDisplayCurrency{4});
  EXPECT_EQ(worker_.snapshot.status_text, "Public market display changed to BCH. Pricing currencies were not changed.");

  run(OpenProfile{profile_folder_});
  run(SetPublicConnections{0, 6});
  EXPECT_EQ(worker_.snapshot.status_text, "Public market connection preference saved.");
  // A running feed that refuses the change fails the command, although
  // the preference is saved.
  feed_->accepts = false;
  auto refused = send(SetPublicConnections{1, 2});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().profile.kind, ProfileErrorKind::Binding);

  run(CloseProfile{});
  EXPECT_EQ(feed_->calls, (std::vector<std::string>{"currency 4", "connections 1 6", "connections 1 2", "drop"}));
  expect_no_stand_in();
}

// Before sign-in no feed runs: the saved choice is what the snapshot
// reports at once, through the ticks, and after the profile is opened again.
TEST_F(PublicFeedCommands, TheSavedChoiceIsShownWhileNoFeedRuns) {
  feed_->running = false;
  run(CreateProfile{profile_folder_});
  const auto chosen = [&] {
    const PublicFeedStatus& s = worker_.snapshot.public_feed;
    return std::pair{s.connections_configured, s.configured_connections};
  };
  EXPECT_EQ(chosen(), std::pair(false, std::uint8_t{0}));
  run(SetPublicConnections{*worker_.snapshot.profile_generation, 6});
  EXPECT_EQ(worker_.snapshot.status_text, "Public market connection preference saved.");
  EXPECT_EQ(chosen(), std::pair(true, std::uint8_t{6}));
  dispatcher_->run_account_tick(worker_, shutdown_, clock_.monotonic());
  EXPECT_EQ(chosen(), std::pair(true, std::uint8_t{6})) << "a tick without a feed forgot the choice";

  run(CloseProfile{});
  EXPECT_EQ(chosen(), std::pair(false, std::uint8_t{0}));
  run(OpenProfile{profile_folder_});
  EXPECT_EQ(chosen(), std::pair(true, std::uint8_t{6}));
  run(SetPublicConnections{*worker_.snapshot.profile_generation, std::nullopt});
  EXPECT_EQ(chosen(), std::pair(false, std::uint8_t{0}));
  EXPECT_EQ(feed_->calls, std::vector<std::string>{"drop"}) << "no running feed was asked";
}

}  // namespace
}  // namespace bw::worker_test
