// The owner refresh the running public feed asks for: a live event that
// names an owned rig makes the tick read the owner's data once, a second
// later, while the feed that asked still runs.

#include <gtest/gtest.h>

#include "app/tests/worker/production_worker.h"
#include "app/worker/public_feed_commands.h"
#include "client/tests/public_feed/feed_fakes.h"

namespace bw::worker_test {
namespace {

using namespace std::chrono_literals;

class FeedRefreshTick : public ProductionWorker {
 protected:
  void TearDown() override {
    services_->set_public_feed(std::make_unique<PublicFeedHolder>());  // stops the feed's threads
    ProductionWorker::TearDown();
  }

  PublicFeedState* install_feed() {
    connector_->accept_connections(true);
    PublicFeedServices services;
    services.egress = std::make_unique<feed_test::FakeEgress>(egress_);
    services.pages = pages_;
    services.connector = connector_;
    services.clock = &feed_clock_;
    auto built = start_public_feed_supervisors(std::move(services), feed_clock_.wall_seconds() + 3600);
    EXPECT_TRUE(built);
    EXPECT_EQ((*built)->set_public_feed_active(true, true, 8), FeedOutcome::Ok);
    PublicFeedState* feed = built->get();
    auto holder = std::make_unique<PublicFeedHolder>();
    holder->install(std::move(*built));
    services_->set_public_feed(std::move(holder));
    return feed;
  }

  // One second of every clock, and the marketplace pacing long past.
  void tick() {
    feed_clock_.advance(std::chrono::milliseconds(1'000));
    clock_.advance_monotonic(1s);
    pacing_.advance_seconds(40);
    dispatcher_->run_account_tick(worker_, shutdown_, clock_.monotonic());
  }

  feed_test::Signal signal_;
  testing::FakeClock feed_clock_{1'800'000'000, feed_test::kFeedMonotonicStart};
  std::shared_ptr<feed_test::FakeEgress::Shared> egress_ = std::make_shared<feed_test::FakeEgress::Shared>();
  std::shared_ptr<feed_test::FakePages> pages_ = std::make_shared<feed_test::FakePages>(signal_);
  std::shared_ptr<feed_test::FakeConnector> connector_ = std::make_shared<feed_test::FakeConnector>(signal_);
};

TEST_F(FeedRefreshTick, ARentedOwnedRigSeenByTheFeedRefreshesTheOwnerDataOnce) {
  run(CreateProfile{profile_folder_});
  run(good_pair(*worker_.snapshot.profile_generation));
  // As the worker loop publishes them: the owned rigs the feed watches.
  worker_.snapshot.known_rigs = describe_owner_view_or_default(*worker_.owner_view);
  ASSERT_FALSE(worker_.snapshot.known_rigs.rigs.empty());
  const std::string owned = worker_.snapshot.known_rigs.rigs.front().rig_id;
  const std::size_t reads = mrr_calls("/whoami");

  ASSERT_NE(install_feed(), nullptr);
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_EQ(mrr_calls("/whoami"), reads) << "an idle feed asks for nothing";

  connector_->push_rig(owned);
  ASSERT_TRUE(signal_.wait_for([&] {
    tick();
    return mrr_calls("/whoami") > reads;
  }));
  EXPECT_EQ(mrr_calls("/whoami"), reads + 1);

  // Nothing new was seen: no further read.
  for (int i = 0; i < 60; ++i) tick();
  EXPECT_EQ(mrr_calls("/whoami"), reads + 1);
  EXPECT_EQ(fake_mrr_->writes_applied(), 0u);
}

}  // namespace
}  // namespace bw::worker_test
