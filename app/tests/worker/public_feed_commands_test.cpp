// The public feed as the worker's commands reach it: the holder over a real
// feed runtime, and the settings and close commands of the production
// worker with a stand-in feed.

#include "app/worker/public_feed_commands.h"

#include <gtest/gtest.h>

#include "client/tests/public_feed/feed_fakes.h"
#include "production_worker.h"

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
  feed_test::FakeFeedClock clock_;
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

}  // namespace
}  // namespace bw::worker_test
