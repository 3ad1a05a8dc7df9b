/*
 * Runs the whole feed runtime with real threads, while the clock, pages, connector and egress
 * store are fakes. A test calls start(), then tick() to let the socket and fetches begin, waits on
 * the signal until the threads have got somewhere, and drains their results into the scheduler.
 * Time moves when a test moves the fake clock, so delays can be checked to the millisecond. The
 * fakes belong to the fixture and outlive a runtime, so their counters run on when a test builds a
 * second one.
 */
#include "client/public_feed/public_feed_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

#include "client/tests/public_feed/feed_fakes.h"
#include "client/tests/public_feed/feed_test_peer.h"
#include "testing/public_pages.h"

namespace bw {
namespace {

using feed_test::FakeConnector;
using feed_test::FakeEgress;
using feed_test::FakePages;
using feed_test::Signal;
using feed_test::thread_count;

// Reads the names the kernel holds for this process's threads. Being a set, it merges threads of
// the same name, so use thread_count() to count them.
std::set<std::string> thread_names() {
  std::set<std::string> names;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      // A thread may end between the listing and this read; an empty name then enters the set,
      // which does not disturb a lookup of a particular name.
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      names.insert(name);
    }
    ::closedir(dir);
  }
  return names;
}

// A valid page of the request's kind, read by the real reader.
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
  // A sample page that the reader rejects comes back as a failed fetch that carries the reader's
  // error, so the test fails on its counts and does not crash.
  if (!page) return Err{PublicFetchError{PublicFetchErrorKind::SchemaRejected, 0, page.error()}};
  return std::move(*page);
}

// Every test ends by destroying its runtime and checking that the thread count is back at the
// value taken before the test. TearDown also runs after a failed ASSERT, so a test that stops
// halfway is checked too.
class PublicFeedRuntime : public ::testing::Test {
 protected:
  void SetUp() override { threads_before_ = thread_count(); }
  void TearDown() override {
    // The runtime goes first: while it lives, its joiner and deadline threads are still in the
    // count.
    state_.reset();
    EXPECT_TRUE(no_thread_left());
  }

  bool no_thread_left() {
    return signal_.wait_for([this] { return thread_count() == threads_before_; });
  }
  // Each runtime gets its own FakeEgress around the same shared record, so a test can script
  // answers and read reservations after the services were moved away.
  Result<std::unique_ptr<PublicFeedState>, FeedOutcome> build(std::uint64_t deadline) {
    PublicFeedServices services;
    services.egress = std::make_unique<FakeEgress>(egress_);
    services.pages = pages_;
    services.connector = connector_;
    services.clock = &clock_;
    return start_public_feed_supervisors(std::move(services), deadline);
  }
  // The deadline is given in seconds ahead of the wall clock. A non-zero connections value also
  // turns the selection on, which adds its list page to the market pages.
  void start(std::uint64_t seconds_ahead = 3600, std::uint8_t connections = 0) {
    auto built = build(clock_.wall_seconds() + seconds_ahead);
    ASSERT_TRUE(built);
    state_ = std::move(*built);
    ASSERT_EQ(state_->set_public_feed_active(true, connections != 0, connections), FeedOutcome::Ok);
  }
  // One turn of the worker. Until the first one, neither the socket nor a fetch has started.
  FeedOutcome tick() { return state_->start_public_feed_threads(); }
  // Drains until `pred` holds (the threads deliver in their own time).
  template <class Pred>
  bool drain_until(Pred pred) {
    return signal_.wait_for([&] {
      // Each drain on the way must succeed, so a test that expects a drain to fail needs its own
      // loop.
      EXPECT_EQ(state_->drain_public_feed(), FeedOutcome::Ok);
      return pred();
    });
  }

  Signal signal_;
  testing::FakeClock clock_{1'800'000'000, feed_test::kFeedMonotonicStart};
  std::shared_ptr<FakeEgress::Shared> egress_ = std::make_shared<FakeEgress::Shared>();
  std::shared_ptr<FakePages> pages_ = std::make_shared<FakePages>(signal_);
  std::shared_ptr<FakeConnector> connector_ = std::make_shared<FakeConnector>(signal_);
  std::size_t threads_before_ = 0;
  // Declared last and so destroyed first: the runtime holds a plain pointer to clock_.
  std::unique_ptr<PublicFeedState> state_;
};

// A deadline equal to the present second is already too late, and one second ahead is enough.
TEST_F(PublicFeedRuntime, BuildsOnlyForADeadlineAheadAndStopsItsThreads) {
  const std::uint64_t now = clock_.wall_seconds();
  for (std::uint64_t deadline : {now, now - 1}) {
    auto built = build(deadline);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), FeedOutcome::Clock);
  }
  // A negative time stands for a clock that cannot be read. The deadline is built from the time
  // saved earlier, so the clock alone is the reason for the refusal.
  clock_.set_wall_seconds(-1);
  EXPECT_FALSE(build(now + 60));
  clock_.set_wall_seconds(static_cast<std::int64_t>(now));
  // A refused build must not leave a thread behind.
  EXPECT_EQ(thread_count(), threads_before_);

  auto built = build(now + 1);
  ASSERT_TRUE(built);
  state_ = std::move(*built);
  EXPECT_EQ(thread_count(), threads_before_ + 2);
  const auto names = thread_names();
  EXPECT_TRUE(names.contains("bw-pub-joiner"));
  EXPECT_TRUE(names.contains("bw-pub-deadline"));
  EXPECT_TRUE(state_->authority_running());
  EXPECT_EQ(state_->shut_down_public_feed(), AuthorityState::Stopped);
  EXPECT_TRUE(no_thread_left());
  // A second shutdown is allowed and reports the same end state.
  EXPECT_EQ(state_->shut_down_public_feed(), AuthorityState::Stopped);
}

// The base is 2000 ms after one failure, doubles with each further one and stops at 60000. The
// delay is half + r % (half + 1): with one failure half is 1000, so r = 1000 gives 2000 and r =
// 1001 wraps round to 1000. With 255 failures half is 30000, and 65535 % 30001 = 5533 gives 35533.
TEST(SocketReconnectDelay, HalfTheBasePlusUpToHalfAgain) {
  struct Case {
    std::uint8_t failures;
    std::uint16_t r;
    std::uint64_t ms;
  } cases[] = {
      {1, 0, 1000},    {1, 1000, 2000},  {1, 1001, 1000},  {2, 0, 2000},    {2, 2000, 4000},
      {3, 4000, 8000}, {4, 0, 8000},     {5, 16000, 32000}, {6, 0, 30000},  {6, 30000, 60000},
      {7, 30000, 60000}, {255, 0, 30000}, {255, 65535, 30000 + 65535 % 30001},
  };
  for (const auto& c : cases) {
    // The cast makes the count print as a number; a std::uint8_t would print as a character.
    EXPECT_EQ(socket_reconnect_delay_ms(c.failures, c.r), c.ms)
        << int{c.failures} << " " << c.r;
  }
}

// The connector accepts nothing here, so each round is one failed attempt, and the attempt number
// equals both the connects and the failures so far.
TEST_F(PublicFeedRuntime, ReconnectDelaysStayWithinTheirBounds) {
  // Fetches are held, so no fetch back-off delays the socket.
  start();
  // The random part is not fixed in this test, so each round checks the range from half the base
  // to the full base.
  struct Bound {
    std::uint64_t low, high;
  } bounds[] = {{1000, 2000},   {2000, 4000},   {4000, 8000},   {8000, 16000},
                {16000, 32000}, {30000, 60000}, {30000, 60000}, {30000, 60000}};
  std::size_t attempt = 0;
  for (const auto& bound : bounds) {
    ++attempt;
    ASSERT_EQ(tick(), FeedOutcome::Ok);
    ASSERT_TRUE(peek(*state_).socket_present()) << attempt;
    ASSERT_TRUE(signal_.wait_for([&] { return connector_->connects() == attempt; }));
    ASSERT_TRUE(drain_until([&] { return !peek(*state_).socket_present(); })) << attempt;
    EXPECT_EQ(peek(*state_).socket_failure_count(), attempt);
    // The subtraction is unsigned: a next attempt in the past would wrap to a huge delay and break
    // the upper bound.
    const std::uint64_t delay = peek(*state_).next_socket_attempt_ms() - state_->runtime_ms();
    EXPECT_GE(delay, bound.low) << attempt;
    EXPECT_LE(delay, bound.high) << attempt;
    // One millisecond short of the delay a tick must not open a socket; the last millisecond is
    // added below, so the next round's tick must open one.
    clock_.advance(std::chrono::milliseconds(static_cast<std::int64_t>(delay) - 1));
    ASSERT_EQ(tick(), FeedOutcome::Ok);
    EXPECT_FALSE(peek(*state_).socket_present()) << "started early, attempt " << attempt;
    clock_.advance(std::chrono::milliseconds(1));
  }
  // The fetches went on all along.
  EXPECT_TRUE(signal_.wait_for([&] { return pages_->started() == 4; }));
  EXPECT_TRUE(state_->scheduler().active());
}

TEST_F(PublicFeedRuntime, AWallClockSetBackOrUnreadableExpiresTheAuthority) {
  // Both times are worked out before the first round, and each round puts the clock back at its
  // end, so the second starts from the same time.
  for (std::int64_t back_to : {static_cast<std::int64_t>(clock_.wall_seconds()) - 1, std::int64_t{-1}}) {
    const auto now = static_cast<std::int64_t>(clock_.wall_seconds());
    start();
    ASSERT_EQ(tick(), FeedOutcome::Ok);
    clock_.set_wall_seconds(back_to);
    // The watcher sees it with no time passing at all on the feed's clock.
    ASSERT_TRUE(signal_.wait_for(
        [&] { return peek(*state_).authority_state() == AuthorityState::Expired; }));
    // A tick after the expiry is no error; it is what switches the scheduler off.
    EXPECT_EQ(tick(), FeedOutcome::Ok);
    EXPECT_FALSE(state_->scheduler().active());
    EXPECT_EQ(state_->scheduler().status(), FeedStatus::Off);
    // Shutting down keeps the Expired state and does not overwrite it with Stopped.
    EXPECT_EQ(state_->shut_down_public_feed(), AuthorityState::Expired);
    state_.reset();
    EXPECT_TRUE(no_thread_left());
    clock_.set_wall_seconds(now);
  }
  // The worker finds it first when it ticks at once; the end is the same.
  start();
  clock_.set_wall_seconds(static_cast<std::int64_t>(clock_.wall_seconds()) - 1);
  const FeedOutcome outcome = tick();
  // Two threads race for the discovery: the tick reports Clock if it sees the step itself, and Ok
  // if the watcher has already expired the authority.
  EXPECT_TRUE(outcome == FeedOutcome::Clock || outcome == FeedOutcome::Ok);
  EXPECT_EQ(peek(*state_).authority_state(), AuthorityState::Expired);
  EXPECT_FALSE(state_->scheduler().active());
}

TEST_F(PublicFeedRuntime, TheDeadlinePassingExpiresTheAuthority) {
  // The deadline is 10 s ahead: after 9 s the authority still runs, and at exactly 10 s it
  // expires.
  start(10);
  ASSERT_EQ(tick(), FeedOutcome::Ok);
  ASSERT_TRUE(signal_.wait_for([&] { return pages_->started() == 4; }));
  clock_.advance(std::chrono::milliseconds(9'000));
  EXPECT_EQ(tick(), FeedOutcome::Ok);
  EXPECT_TRUE(state_->authority_running());
  clock_.advance(std::chrono::milliseconds(1'000));
  ASSERT_TRUE(signal_.wait_for(
      [&] { return peek(*state_).authority_state() == AuthorityState::Expired; }));
  // Every fetch in progress was cancelled by the shutdown flag.
  EXPECT_TRUE(signal_.wait_for([&] { return pages_->cancelled() == 4; }));
  EXPECT_EQ(state_->shut_down_public_feed(), AuthorityState::Expired);
}

TEST_F(PublicFeedRuntime, SwitchingOffCancelsFetchesAndEndsTheRuntime) {
  start();
  ASSERT_EQ(tick(), FeedOutcome::Ok);
  ASSERT_TRUE(signal_.wait_for([&] { return pages_->started() == 4; }));
  EXPECT_EQ(state_->set_public_feed_active(false, false, 0), FeedOutcome::Ok);
  // All four fetches are held without an answer, so they can return only through cancellation.
  ASSERT_TRUE(signal_.wait_for([&] { return pages_->returned() == 4; }));
  EXPECT_EQ(pages_->cancelled(), 4U);
  EXPECT_EQ(tick(), FeedOutcome::Ok);
  EXPECT_FALSE(state_->scheduler().active());
  EXPECT_TRUE(peek(state_->scheduler()).cached_pages().empty());
  // Switching off is final for a runtime; the feed needs a new one to come on again.
  EXPECT_EQ(state_->set_public_feed_active(true, false, 0), FeedOutcome::Internal);
  EXPECT_EQ(state_->shut_down_public_feed(), AuthorityState::Stopped);
}

TEST_F(PublicFeedRuntime, AFetchThreadThatThrowsStopsTheRuntimeAndSaysSo) {
  start();
  pages_->answer_with([](const PublicRequest&) -> PublicFetchResult { throw std::runtime_error("reader"); });
  ASSERT_EQ(tick(), FeedOutcome::Ok);
  ASSERT_TRUE(signal_.wait_for([&] { return state_->thread_failed(); }));
  // Read without waiting: the authority must already be stopped by the time thread_failed() turns
  // true.
  EXPECT_EQ(peek(*state_).authority_state(), AuthorityState::Stopped);
  EXPECT_FALSE(state_->authority_running());
  // The failure is reported through thread_failed() and not through the tick's outcome.
  EXPECT_EQ(tick(), FeedOutcome::Ok);
  EXPECT_FALSE(state_->scheduler().active());
  EXPECT_EQ(state_->shut_down_public_feed(), AuthorityState::Stopped);
  EXPECT_TRUE(no_thread_left());
}

TEST_F(PublicFeedRuntime, EveryFetchOutcomeIsDeliveredAndApplied) {
  start(3600, 8);
  // Set before the first tick, since a fetch without an answer is held.
  pages_->answer_with(good_page);
  ASSERT_EQ(tick(), FeedOutcome::Ok);
  // Five market pages and the selection's first list page.
  ASSERT_TRUE(signal_.wait_for([&] { return pages_->returned() == 6; }));
  ASSERT_TRUE(drain_until([&] { return peek(state_->scheduler()).cached_pages().size() == 6; }));
  EXPECT_EQ(state_->scheduler().in_flight_count(), 0U);
  EXPECT_EQ(state_->scheduler().status(), FeedStatus::Current);
  std::size_t markets = 0;
  for (const auto& update : state_->take_public_feed_updates()) {
    if (std::holds_alternative<MarketPageUpdate>(update)) ++markets;
  }
  EXPECT_EQ(markets, 5U);
  EXPECT_EQ(egress_->reservations, 7U);  // the socket and six fetches
}

TEST_F(PublicFeedRuntime, RateLimitedFetchesRecordTheBackOffForEveryProcess) {
  pages_->answer_with([](const PublicRequest&) -> PublicFetchResult {
    return Err{PublicFetchError{PublicFetchErrorKind::RateLimited, 100'000}};
  });
  start();
  ASSERT_EQ(tick(), FeedOutcome::Ok);
  ASSERT_TRUE(drain_until([&] { return state_->scheduler().in_flight_count() == 0; }));
  ASSERT_EQ(egress_->backoffs.size(), 4U);
  // The 100'000 asked for is cut to 86'400, the seconds in a day, before it is recorded.
  EXPECT_EQ(egress_->backoffs[0], 86'400U);
  EXPECT_TRUE(state_->scheduler().active());
  // Rate limiting leaves the feed on but brings it down to one fetch at a time.
  EXPECT_EQ(state_->scheduler().capacity(), 1);
  state_.reset();

  // A store that refuses the back-off switches the feed off.
  egress_->backoff_ok = false;
  start();
  ASSERT_EQ(tick(), FeedOutcome::Ok);
  // The page counter runs on from the first runtime: its four fetches and four more make eight.
  ASSERT_TRUE(signal_.wait_for([&] { return pages_->returned() >= 8; }));
  FeedOutcome outcome = FeedOutcome::Ok;
  // drain_until() would fail on the outcome awaited here, so this loop keeps the first one that is
  // not Ok.
  ASSERT_TRUE(signal_.wait_for([&] {
    outcome = state_->drain_public_feed();
    return outcome != FeedOutcome::Ok;
  }));
  EXPECT_EQ(outcome, FeedOutcome::Stale);
  EXPECT_EQ(peek(*state_).authority_state(), AuthorityState::Stopped);
}

TEST_F(PublicFeedRuntime, EgressWaitDelaysTheSocketAndEveryFetch) {
  egress_->answer = {EgressGrant::Wait, 30};
  start();
  ASSERT_EQ(tick(), FeedOutcome::Ok);
  EXPECT_FALSE(peek(*state_).socket_present());
  // The store answers in seconds and the scheduler counts in milliseconds, so 30 becomes 30'000.
  EXPECT_EQ(state_->scheduler().back_off_until(), state_->runtime_ms() + 30'000);
  clock_.advance(std::chrono::milliseconds(29'999));
  ASSERT_EQ(tick(), FeedOutcome::Ok);
  EXPECT_FALSE(peek(*state_).socket_present());
  // The socket asks first, and its refusal holds the fetches back as well, so neither tick has
  // asked the store again.
  EXPECT_EQ(egress_->reservations, 1U);
  EXPECT_TRUE(state_->scheduler().active());

  egress_->answer = {EgressGrant::Granted, 0};
  clock_.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(tick(), FeedOutcome::Ok);
  EXPECT_TRUE(peek(*state_).socket_present());
  EXPECT_TRUE(signal_.wait_for([&] { return pages_->started() == 4; }));
  EXPECT_EQ(pages_->started(), 4U);
}

// Scripted answers are used in order. The socket takes the first, so the second one meets the
// first fetch.
TEST_F(PublicFeedRuntime, EgressRefusalsOfAFetch) {
  // Busy store: the job goes back to the queue for a second.
  egress_->script = {{EgressGrant::Granted, 0}, {EgressGrant::InUse, 0}};
  start();
  ASSERT_EQ(tick(), FeedOutcome::Ok);
  EXPECT_EQ(state_->scheduler().in_flight_count(), 0U);
  EXPECT_EQ(state_->scheduler().back_off_until(), state_->runtime_ms() + 1'000);
  ASSERT_FALSE(peek(state_->scheduler()).queued_requests().empty());
  // The refused job returns to the front, so the order of the pages is kept.
  EXPECT_EQ(peek(state_->scheduler()).queued_requests().front(),
            PublicRequest(MarketPageRequest{MarketCurrency::BTC}));
  EXPECT_TRUE(state_->scheduler().active());
  state_.reset();

  // Any other store failure switches the feed off.
  egress_->script = {{EgressGrant::Granted, 0}, {EgressGrant::Failed, 0}};
  start();
  EXPECT_EQ(tick(), FeedOutcome::Stale);
  EXPECT_FALSE(state_->scheduler().active());
  EXPECT_EQ(peek(*state_).authority_state(), AuthorityState::Stopped);
  // The counter covers both runtimes: a fetch that is refused its reservation never reaches the
  // page source.
  EXPECT_EQ(pages_->started(), 0U);
}

// Extending the deadline starts a new generation, and a rental reported under the old one is
// dropped at the drain.
TEST_F(PublicFeedRuntime, LiveRigsOfAnOldGenerationAreDiscarded) {
  connector_->accept_connections(true);
  start();
  EXPECT_EQ(state_->set_feed_owned_rigs({"222", "333"}), AuthorityState::Running);
  ASSERT_EQ(tick(), FeedOutcome::Ok);
  ASSERT_TRUE(drain_until([&] { return state_->socket_connected(); }));

  connector_->push_rig("111");
  // The event must be delivered before the extension, or it could carry the new generation and be
  // kept.
  ASSERT_TRUE(signal_.wait_for([&] { return connector_->delivered() == 1; }));
  ASSERT_EQ(state_->extend_public_feed_deadline(state_->deadline() + 60), FeedOutcome::Ok);
  EXPECT_EQ(peek(*state_).event_generation(), 1U);
  EXPECT_EQ(state_->drain_public_feed(), FeedOutcome::Ok);
  EXPECT_EQ(peek(state_->scheduler()).live_rig_count(), 0U);

  // Two more waits, so the socket thread has read the new generation.
  const std::size_t polls = connector_->polls();
  // The wait under way may have read the old generation, so one more poll is not enough; the
  // second must have begun after the change.
  ASSERT_TRUE(signal_.wait_for([&] { return connector_->polls() >= polls + 2; }));
  connector_->push_rig("222");
  ASSERT_TRUE(drain_until([&] { return peek(state_->scheduler()).live_rig_count() == 1; }));
  bool seen = false;
  for (const auto& update : state_->take_public_feed_updates()) {
    if (const auto* live = std::get_if<LiveRigUpdate>(&update)) seen = live->rig_id == "222";
  }
  EXPECT_TRUE(seen);
  clock_.advance(std::chrono::milliseconds(2'000));
  EXPECT_TRUE(state_->is_market_refresh_due());  // an owned rig was rented

  connector_->fail_socket();
  ASSERT_TRUE(drain_until([&] { return !peek(*state_).socket_present(); }));
  EXPECT_FALSE(state_->socket_connected());
  // Losing an established connection counts as a failure just as a refused connect does.
  EXPECT_EQ(peek(*state_).socket_failure_count(), 1);
  EXPECT_EQ(connector_->closed(), 1U);
}

TEST_F(PublicFeedRuntime, DeadlineExtensions) {
  start(60);
  const std::uint64_t deadline = state_->deadline();
  // An extension must move the deadline forward; the same value is refused.
  EXPECT_EQ(state_->extend_public_feed_deadline(deadline), FeedOutcome::Internal);
  ASSERT_EQ(state_->extend_public_feed_deadline(deadline + 60), FeedOutcome::Ok);
  EXPECT_EQ(state_->deadline(), deadline + 60);
  // The old deadline passes; the runtime lives on.
  clock_.advance(std::chrono::milliseconds(90'000));
  EXPECT_EQ(tick(), FeedOutcome::Ok);
  EXPECT_TRUE(state_->authority_running());
  // An extension that finds the clock set back expires the authority.
  clock_.set_wall_seconds(static_cast<std::int64_t>(clock_.wall_seconds()) - 5);
  const FeedOutcome extended = state_->extend_public_feed_deadline(deadline + 600);
  // The deadline thread may notice the clock before this call does, so two outcomes are possible,
  // but the authority has expired either way.
  EXPECT_TRUE(extended == FeedOutcome::Clock || extended == FeedOutcome::Internal);
  EXPECT_EQ(peek(*state_).authority_state(), AuthorityState::Expired);
}

}  // namespace
}  // namespace bw
