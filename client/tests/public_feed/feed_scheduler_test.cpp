/*
 * Drives the feed scheduler by hand, without threads or a network: a test queues or seeds
 * requests, takes a job, moves the millisecond count `now` and hands back a result. fetch() does
 * that round for one request, and drop_queue() clears what is left over so that the next request
 * is first in line. Assertions read the public state or, through peek(), the queue, the caches and
 * the update counters. Unix time is derived from `now`, so both clocks move together. `now` must
 * not fall between calls, since the scheduler answers an earlier time with Clock and stops.
 */
#include "client/public_feed/feed_scheduler.h"

#include <gtest/gtest.h>

#include <string>

#include "client/tests/public_feed/feed_test_peer.h"
#include "core/util/ascii.h"

namespace bw {
namespace {

using O = FeedOutcome;
constexpr std::uint64_t kUnix = 1'800'000'000;

// Handed to the scheduler, which runs it when a request is queued; an error here comes back from
// the enqueue call through feed_outcome_of. Market page requests match neither branch and pass.
std::optional<PageParseError> test_check(const PublicRequest& r) {
  if (const auto* list = std::get_if<ListPageRequest>(&r)) {
    if (list->page < 1 || list->page > 40) return PageParseError::Limit;
  }
  if (const auto* history = std::get_if<RentalHistoryRequest>(&r)) {
    // Leaves 0, 25, 50 and 75 as starts: 100 is above the limit, and 30 leaves a remainder of 5.
    if (history->start > 75 || history->start % 25 != 0) return PageParseError::Limit;
    if (history->rig_id.empty() || !all_ascii_digits(history->rig_id)) return PageParseError::Limit;
  }
  return std::nullopt;
}

// The region matters: a list request whose last field is true takes us-east rows but refuses a
// page with an eu-west one. The currency matters too, as a row in another currency than the
// request's makes the page Stale.
RigListRow row(std::string id, MarketCurrency c = MarketCurrency::BTC) {
  RigListRow r;
  r.rig_id = std::move(id);
  r.region = "us-east";
  r.advertised_hash_rate = {"1", HashRateUnit::P};
  r.hash_rate_5m = r.hash_rate_15m = r.hash_rate_30m = {"1", HashRateUnit::P};
  r.price = "0.0004";
  r.min_hours = 3;
  r.max_hours = 24;
  r.currency = c;
  return r;
}

// A list page of `count` rows numbered from `first_id`, with its record counts.
RigListPage list_page(std::uint16_t page, std::uint32_t total, std::size_t first_id,
                      std::size_t count) {
  RigListPage p;
  p.page = page;
  // 25 records to a page, counted from 1: page 1 starts at 1, page 2 at 26 and page 40 at 976.
  // With 24 rows, page 40 then ends at 999.
  p.first_record = page * 25U - 24U;
  p.last_record = p.first_record + static_cast<std::uint32_t>(count) - 1;
  p.total_records = total;
  for (std::size_t i = 0; i < count; ++i) p.rows.push_back(row(std::to_string(first_id + i)));
  return p;
}

MarketSummary summary(MarketCurrency c) {
  MarketSummary s;
  s.currency = c;
  return s;
}

class FeedSchedulerTest : public ::testing::Test {
 protected:
  FeedSchedulerTest() : s(test_check) {}
  void SetUp() override {
    // Switched on without a set connection count, so the capacity starts at 4 and adapts. The
    // updates this causes are taken right after, so that a test sees just its own.
    ASSERT_EQ(s.apply_public_feed_activity(true, false, 0, now), O::Ok);
    (void)s.take_public_feed_updates(true);
  }

  // Starts the next job at the current time and leaves it in flight until a result is applied.
  // When there is none, the failure is recorded and an empty job returned, so the test goes on
  // without dereferencing nothing.
  PublicJob take() {
    auto job = s.take_next_public_job(now, unix_now());
    EXPECT_TRUE(job);
    EXPECT_TRUE(job && *job);
    return job && *job ? **job : PublicJob{};
  }
  // Whole seconds: any `now` from 1000 to 1999 gives kUnix + 1, so steps of a few milliseconds
  // often leave the Unix time unchanged.
  std::uint64_t unix_now() const { return kUnix + now / 1000; }

  // Starts `request` at once (the queue holds nothing else) and completes
  // it `latency` ms later.
  O fetch(const PublicRequest& request, const std::variant<PublicPage, PublicFetchError>& result,
          std::uint64_t latency = 100) {
    EXPECT_EQ(s.enqueue_public_request(request), O::Ok);
    auto job = s.take_next_public_job(now, unix_now());
    // Another request ahead in the queue, a running back-off or a refetch interval not yet over
    // ends up here. Some tests expect Internal from the scheduler itself; the added failure keeps
    // the two apart.
    if (!job || !*job || (*job)->request != request) {
      ADD_FAILURE() << "the request did not start";
      return O::Internal;
    }
    // Moved between taking and applying, so the scheduler sees exactly `latency` ms from start to
    // answer. The caller's clock stays at the time of receipt.
    now += latency;
    return s.apply_fetch_result(**job, result, now, unix_now());
  }
  // Switching off empties the queue, and switching on with the same connection setting makes the
  // scheduler usable again. Cached rows and the start times behind the refetch intervals survive
  // this, which the tests below rely on.
  void drop_queue() {
    (void)s.apply_public_feed_activity(false, s.connections_present(), s.connections(), now);
    (void)s.apply_public_feed_activity(true, s.connections_present(), s.connections(), now);
  }

  PublicFeedScheduler s;
  std::uint64_t now = 1000;
  // The same request that seeding queues for the selection a new scheduler starts with.
  const ListPageRequest page1{1, MarketCurrency::BTC, true};
};

TEST_F(FeedSchedulerTest, SeedingQueuesEachRequestOnceAndHonoursRefetchIntervals) {
  ASSERT_EQ(s.seed_public_requests(now, unix_now()), O::Ok);
  // Five market pages, one per currency, then the list page of the current selection.
  ASSERT_EQ(peek(s).queued_requests().size(), 6U);
  ASSERT_EQ(s.seed_public_requests(now, unix_now()), O::Ok);
  EXPECT_EQ(peek(s).queued_requests().size(), 6U);
  EXPECT_EQ(peek(s).queued_requests().front(), PublicRequest(MarketPageRequest{MarketCurrency::BTC}));
  EXPECT_EQ(peek(s).queued_requests().back(), PublicRequest(page1));

  const PublicJob btc = take();
  EXPECT_EQ(s.seed_public_requests(now, unix_now()), O::Ok);
  EXPECT_EQ(peek(s).queued_requests().size(), 5U);  // in flight: not queued again
  now += 100;
  ASSERT_EQ(s.apply_fetch_result(btc, PublicPage{summary(MarketCurrency::BTC)}, now, unix_now()),
            O::Ok);
  // Clears the five requests still waiting, so that the reseed builds the queue anew with the BTC
  // page in front.
  drop_queue();
  ASSERT_EQ(s.seed_public_requests(now, unix_now()), O::Ok);
  // Queued again although it was started just 100 ms ago: seeding does not look at the refetch
  // interval, taking does.
  ASSERT_EQ(peek(s).queued_requests().front(), PublicRequest(MarketPageRequest{MarketCurrency::BTC}));
  // Taking discards it until 300000 ms have passed since its start.
  EXPECT_NE(take().request, PublicRequest(MarketPageRequest{MarketCurrency::BTC}));
  // Counted from the start of the job, not from its answer 100 ms later: started at 1000, the page
  // may start again at 301000.
  now = btc.start_ms + 300'000;
  drop_queue();
  ASSERT_EQ(s.seed_public_requests(now, unix_now()), O::Ok);
  EXPECT_EQ(take().request, PublicRequest(MarketPageRequest{MarketCurrency::BTC}));
}

TEST_F(FeedSchedulerTest, RequestChecksAndQueueLimit) {
  EXPECT_EQ(s.enqueue_public_request(ListPageRequest{41, MarketCurrency::BTC, true}),
            feed_outcome_of(PageParseError::Limit));
  EXPECT_EQ(s.enqueue_public_request(RentalHistoryRequest{"12&x=1", 0}),
            feed_outcome_of(PageParseError::Limit));
  // The two refused requests above took no room, so 128 different rig ids still fit and fill the
  // queue to its limit.
  for (std::uint32_t i = 0; i < 128; ++i) {
    ASSERT_EQ(s.enqueue_public_request(RentalHistoryRequest{std::to_string(i + 1), 0}), O::Ok);
  }
  EXPECT_EQ(s.enqueue_public_request(RentalHistoryRequest{"1", 0}), O::Ok);  // already queued
  // This id passes test_check, so the refusal comes from the full queue. The repeat before it was
  // Ok because it needed no new place.
  EXPECT_EQ(s.enqueue_public_request(RentalHistoryRequest{"999", 0}), O::Internal);
  EXPECT_EQ(peek(s).queued_requests().size(), 128U);
}

TEST_F(FeedSchedulerTest, ListPagesQueueTheNextPageUpToPage40) {
  // Records 1 to 25 of 60 leave more to read, so page 2 is queued with the same currency and the
  // same last field.
  ASSERT_EQ(fetch(page1, PublicPage{list_page(1, 60, 100, 25)}), O::Ok);
  EXPECT_EQ(peek(s).queued_requests().back(),
            PublicRequest(ListPageRequest{2, MarketCurrency::BTC, true}));
  drop_queue();
  const ListPageRequest p40{40, MarketCurrency::BTC, true};
  RigListPage last = list_page(40, 1000, 5000, 24);  // short of its total, but the last page
  ASSERT_EQ(fetch(p40, PublicPage{last}), O::Ok);
  EXPECT_TRUE(peek(s).queued_requests().empty());
}

TEST_F(FeedSchedulerTest, RowChangesAreReportedInKindOrder) {
  ASSERT_EQ(fetch(page1, PublicPage{list_page(1, 2, 100, 2)}), O::Ok);
  auto first = s.take_public_feed_updates(true);
  // A rig seen for the first time is reported as a whole row with no list of changes.
  ASSERT_EQ(std::count_if(first.begin(), first.end(),
                          [](const FeedUpdate& u) {
                            const auto* r = std::get_if<RigRowUpdate>(&u);
                            return r && r->row && r->changes.empty();
                          }),
            2);

  RigListPage again = list_page(1, 2, 100, 2);
  again.rows[0].price = "0.0005";
  // Region is changed before the hours here, yet the hours are expected first below: the order
  // comes from the kind of change, not from the order of edits.
  again.rows[1].region = "us-west";
  again.rows[1].max_hours = 48;
  // Lets the same list page start again; sooner, its refetch interval would make the scheduler
  // discard it.
  now += 30'000;
  ASSERT_EQ(fetch(page1, PublicPage{again}), O::Ok);
  std::vector<RigRowUpdate> rows;
  for (auto& u : s.take_public_feed_updates(true)) {
    if (auto* r = std::get_if<RigRowUpdate>(&u)) rows.push_back(*r);
  }
  ASSERT_EQ(rows.size(), 2U);
  // A rig already cached sends just what differs, so the whole row is left out.
  EXPECT_FALSE(rows[0].row);
  ASSERT_EQ(rows[0].changes.size(), 1U);
  EXPECT_EQ(std::get<PriceChange>(rows[0].changes[0]).price, "0.0005");
  ASSERT_EQ(rows[1].changes.size(), 2U);
  EXPECT_EQ(std::get<RentalHoursChange>(rows[1].changes[0]).max_hours, 48U);
  EXPECT_EQ(std::get<RegionChange>(rows[1].changes[1]).region, "us-west");

  now += 30'000;
  ASSERT_EQ(fetch(page1, PublicPage{again}), O::Ok);
  // Row updates may or may not follow an unchanged page; what must not appear is one that names a
  // change.
  for (auto& u : s.take_public_feed_updates(true)) {
    if (auto* r = std::get_if<RigRowUpdate>(&u)) {
      EXPECT_TRUE(r->changes.empty());
    }
  }
}

TEST_F(FeedSchedulerTest, RowsCacheRefusesAPageThatWouldExceed5000) {
  // 200 pages of 25 new rows fill the cache to its 5000.
  for (std::uint16_t p = 0; p < 200; ++p) {
    // Gives 200 different requests, so no refetch interval gets in the way: p = 0 is page 1 of the
    // first currency, p = 39 its page 40, and p = 199 page 40 of the fifth.
    const ListPageRequest r{static_cast<std::uint16_t>(p % 40 + 1),
                            static_cast<MarketCurrency>(p / 40), false};
    // Ids run on without overlap, from 10000 to 10000 + 199 * 25 + 24 = 14999, so each page adds
    // 25 new rows. The currency is then set to the request's, or the page would be Stale.
    RigListPage page = list_page(r.page, 1000, 10'000U + p * 25U, 25);
    for (auto& row_of : page.rows) row_of.currency = r.currency;
    ASSERT_EQ(fetch(r, PublicPage{page}), O::Ok) << p;
    // Pages below 40 queue their successor, which would otherwise start in place of the next
    // request.
    drop_queue();
    (void)s.take_public_feed_updates(true);
  }
  // The rows outlast their pages: 200 results came in, while the result cache holds 128.
  ASSERT_EQ(peek(s).cached_row_count(), 5000U);
  now += 30'000;
  RigListPage more = list_page(1, 26, 10'000, 25);  // 24 known rows and one new
  more.rows.back() = row("77");
  // A change to a known row in the same page as the one row too many. The page is refused whole:
  // 5000 + 1 rows would pass the limit, so this price is not reported either, and no update is
  // left pending.
  more.rows.front().price = "9";
  EXPECT_EQ(fetch(ListPageRequest{1, MarketCurrency::BTC, false}, PublicPage{more}), O::Internal);
  EXPECT_EQ(peek(s).cached_row_count(), 5000U);
  EXPECT_EQ(peek(s).pending_update_count(), 0U);
}

TEST_F(FeedSchedulerTest, FailuresCutCapacityAndBackOff) {
  const PublicFetchError unavailable{PublicFetchErrorKind::Unavailable, 0, {}};
  ASSERT_EQ(fetch(page1, unavailable), O::Ok);
  // Halved from the starting 4.
  EXPECT_EQ(s.capacity(), 2);
  EXPECT_EQ(s.status(), FeedStatus::Degraded);
  ASSERT_TRUE(s.error_marker());
  EXPECT_EQ(*s.error_marker(), (FeedErrorMarker{30, 1, 1, MarketCurrency::BTC}));
  s.enqueue_public_request(MarketPageRequest{MarketCurrency::LTC});
  // The back-off runs 30 s from the moment the failure was applied: 29999 ms later the take still
  // succeeds but holds no job, and one millisecond more lets the job start.
  now += 29'999;
  EXPECT_FALSE(*s.take_next_public_job(now, unix_now()));
  now += 1;
  EXPECT_TRUE(*s.take_next_public_job(now, unix_now()));

  // A second scheduler, free of the back-off above and with a set count of 8. A rate limit cuts
  // even that to 1, and the 5 seconds in the answer set the back-off, counted from the receipt at
  // now + 10.
  PublicFeedScheduler fixed(test_check);
  ASSERT_EQ(fixed.apply_public_feed_activity(true, true, 8, now), O::Ok);
  ASSERT_EQ(fixed.enqueue_public_request(page1), O::Ok);
  auto job = **fixed.take_next_public_job(now, unix_now());
  ASSERT_EQ(fixed.apply_fetch_result(job, PublicFetchError{PublicFetchErrorKind::RateLimited, 5, {}},
                                     now + 10, unix_now()),
            O::Ok);
  EXPECT_EQ(fixed.capacity(), 1);
  EXPECT_EQ(fixed.back_off_until(), now + 10 + 5000);
}

TEST_F(FeedSchedulerTest, ASetConnectionCountIsKeptExceptOnRateLimits) {
  ASSERT_EQ(s.apply_public_feed_activity(true, true, 6, now), O::Ok);
  EXPECT_EQ(s.capacity(), 6);
  for (auto kind : {PublicFetchErrorKind::Unavailable, PublicFetchErrorKind::SchemaRejected,
                    PublicFetchErrorKind::InvalidResponse}) {
    // Past both the 300 s refetch interval of the ETH page and the back-off left by the previous
    // failure; missing either would keep fetch from starting the job.
    now = std::max(now + 300'000, s.back_off_until());
    // The 6000 ms are above the 5000 ms that count as slow, so neither the failure nor the latency
    // may move a set count.
    ASSERT_EQ(fetch(MarketPageRequest{MarketCurrency::ETH}, PublicFetchError{kind, 0, {}}, 6000),
              O::Ok);
    EXPECT_EQ(s.capacity(), 6);
  }
  now = std::max(now + 300'000, s.back_off_until());
  ASSERT_EQ(fetch(MarketPageRequest{MarketCurrency::ETH}, PublicPage{summary(MarketCurrency::ETH)},
                  6000),
            O::Ok);
  EXPECT_EQ(s.capacity(), 6);
  // Above the highest count, as 8 is accepted elsewhere. The refused call is followed by one that
  // gives up the set count, which returns the capacity to the starting 4.
  EXPECT_EQ(s.apply_public_feed_activity(true, true, 9, now), O::Internal);
  ASSERT_EQ(s.apply_public_feed_activity(true, false, 0, now), O::Ok);
  EXPECT_EQ(s.capacity(), 4);
}

TEST_F(FeedSchedulerTest, CapacityGrowsAfterTwentyFastAnswersAndAMinute) {
  ASSERT_EQ(fetch(page1, PublicFetchError{PublicFetchErrorKind::Unavailable, 0, {}}), O::Ok);
  ASSERT_EQ(s.capacity(), 2);
  // The time the failure was applied and the capacity fell; the minute before it may grow runs
  // from here.
  const std::uint64_t changed = now;
  // A new rig id makes a new request, so many fast answers can follow each other without waiting
  // for a refetch interval.
  auto history = [](int i) {
    const std::string id = std::to_string(i);
    return std::pair{RentalHistoryRequest{id, 0}, PublicPage{RentalHistoryPage{id, {}, 0, 0}}};
  };
  // Twenty fast answers inside the minute after the change leave it at 2.
  now = s.back_off_until();
  // Starts at changed + 30000, when the back-off ends. Twenty answers of 10 ms bring the clock to
  // changed + 30200, still inside the minute.
  for (int i = 1; i <= 20; ++i) {
    auto [request, page] = history(i);
    ASSERT_EQ(fetch(request, page, 10), O::Ok);
  }
  ASSERT_LT(now, changed + 60'000);
  EXPECT_EQ(s.capacity(), 2);
  // The answer takes 10 ms and so arrives exactly at changed + 60000, which is already enough.
  // Growth is by one, not back to 4.
  now = changed + 60'000 - 10;
  auto [request, page] = history(21);
  ASSERT_EQ(fetch(request, page, 10), O::Ok);
  EXPECT_EQ(s.capacity(), 3);

  // Three answers over 5000 ms among the last ten lower it by one.
  const std::uint64_t latencies[] = {5001, 5001, 5000, 5001};
  const std::uint8_t expected[] = {3, 3, 3, 2};
  for (int i = 0; i < 4; ++i) {
    auto [r, p] = history(30 + i);
    ASSERT_EQ(fetch(r, p, latencies[i]), O::Ok);
    EXPECT_EQ(s.capacity(), expected[i]) << i;
  }
}

TEST_F(FeedSchedulerTest, LiveRigIdsAreBoundedAndOwnedRigsAskForARefresh) {
  const std::vector<std::string> owned = {"5000", "7"};
  // Ids 100 to 227, none of them owned, fill the set of live rigs.
  for (int i = 0; i < 128; ++i) ASSERT_EQ(s.note_live_rig(std::to_string(100 + i), owned, now), O::Ok);
  const auto updates = peek(s).pending_update_count();
  // Answered Ok but dropped: no update, no entry and, as the check 2000 ms later shows, no refresh
  // request.
  ASSERT_EQ(s.note_live_rig("5000", owned, now), O::Ok);  // the 129th, even though owned
  EXPECT_EQ(peek(s).pending_update_count(), updates);
  EXPECT_EQ(peek(s).live_rig_count(), 128U);
  now += 2000;
  EXPECT_FALSE(s.is_market_refresh_due(now, true));

  // After the debounce the live ids are emptied; an owned rig then asks once.
  ASSERT_EQ(s.seed_public_requests(now, unix_now()), O::Ok);
  EXPECT_EQ(peek(s).live_rig_count(), 0U);
  ASSERT_EQ(s.note_live_rig("7", owned, now), O::Ok);
  // Due 2000 ms after the owned rig was noted. The call that answers true also uses the request
  // up, so the next one, a millisecond later, answers false.
  EXPECT_FALSE(s.is_market_refresh_due(now + 1999, true));
  EXPECT_TRUE(s.is_market_refresh_due(now + 2000, true));
  EXPECT_FALSE(s.is_market_refresh_due(now + 2001, true));
  ASSERT_EQ(s.note_live_rig("7", owned, now + 2001), O::Ok);
  // The second note has long passed its own 2000 ms here; what holds it back is the 30 s spacing
  // from the refresh granted at now + 2000.
  EXPECT_FALSE(s.is_market_refresh_due(now + 2000 + 29'999, true));
  EXPECT_TRUE(s.is_market_refresh_due(now + 2000 + 30'000, true));
}

TEST_F(FeedSchedulerTest, ResultsOutsideTheirWindowOrRequestAreRefused) {
  ASSERT_EQ(s.enqueue_public_request(MarketPageRequest{MarketCurrency::BTC}), O::Ok);
  const PublicJob job = take();
  // A page received 300 s after its market page job started.
  EXPECT_EQ(s.apply_fetch_result(job, PublicPage{summary(MarketCurrency::BTC)}, now + 1,
                                 job.start_unix + 300),
            O::Clock);
  // The Clock answer above had already taken the job out of flight, so a good receive time does
  // not help a second attempt.
  EXPECT_EQ(s.apply_fetch_result(job, PublicPage{summary(MarketCurrency::BTC)}, now + 1,
                                 job.start_unix),
            O::Stale);  // no longer in flight

  // Each pair disagrees in one point: the currency, the type of page, the page number, the
  // currency of the rows, and a history page that does not carry the requested start of 25.
  struct Case {
    PublicRequest request;
    PublicPage page;
  } stale[] = {
      {MarketPageRequest{MarketCurrency::LTC}, summary(MarketCurrency::ETH)},
      {MarketPageRequest{MarketCurrency::BCH}, list_page(1, 1, 1, 1)},
      {ListPageRequest{2, MarketCurrency::BTC, true}, list_page(1, 1, 1, 1)},
      {ListPageRequest{1, MarketCurrency::LTC, true}, list_page(1, 1, 1, 1)},
      {RentalHistoryRequest{"5", 25}, RentalHistoryPage{"5", {}, 0, 30}},
  };
  for (auto& c : stale) {
    now += 1;
    // A Stale answer causes no back-off: the next request starts 1 ms later, or fetch would report
    // a failure.
    EXPECT_EQ(fetch(c.request, c.page), O::Stale);
  }
  // The same page is judged by the request: refused when the last field is true, accepted when it
  // is false.
  RigListPage abroad = list_page(1, 1, 1, 1);
  abroad.rows[0].region = "eu-west";
  EXPECT_EQ(fetch(page1, PublicPage{abroad}), O::Stale);
  EXPECT_EQ(fetch(ListPageRequest{1, MarketCurrency::BTC, false}, PublicPage{abroad}), O::Ok);
}

TEST_F(FeedSchedulerTest, ResultsCacheEvictsTheEarliestReceived) {
  // Rental histories received one second apart, then list pages.
  for (int i = 0; i < 128; ++i) {
    // Receive times are kept in Unix seconds, so a whole second between answers keeps them
    // distinct. Equal ones are decided by key, as the next test shows.
    now += 1000;
    const std::string id = std::to_string(1000 - i);  // key order differs from arrival
    ASSERT_EQ(fetch(RentalHistoryRequest{id, 0}, PublicPage{RentalHistoryPage{id, {}, 0, 0}}, 0),
              O::Ok);
  }
  EXPECT_EQ(peek(s).cached_pages().size(), 128U);
  now += 1000;
  // The 129th result pushes out the history of rig 1000, the first one received, and the size
  // stays at 128.
  ASSERT_EQ(fetch(MarketPageRequest{MarketCurrency::BTC}, PublicPage{summary(MarketCurrency::BTC)}, 0),
            O::Ok);
  EXPECT_EQ(peek(s).cached_pages().size(), 128U);
  EXPECT_FALSE(peek(s).cached_pages().contains(RentalHistoryRequest{"1000", 0}));
  EXPECT_TRUE(peek(s).cached_pages().contains(RentalHistoryRequest{"999", 0}));
  // Replacing a cached key evicts nothing.
  now += 300'000;
  // The BTC page takes its own place again, so rig 999, by now the earliest received, stays.
  ASSERT_EQ(fetch(MarketPageRequest{MarketCurrency::BTC}, PublicPage{summary(MarketCurrency::BTC)}, 0),
            O::Ok);
  EXPECT_TRUE(peek(s).cached_pages().contains(RentalHistoryRequest{"999", 0}));
}

TEST_F(FeedSchedulerTest, EqualReceiveTimesEvictTheFirstKey) {
  // Every fetch completes within the same Unix second: the first key goes.
  for (int i = 0; i < 128; ++i) {
    // With a latency of 0 and no step of `now`, all 128 histories share one receive time, which
    // leaves the key to decide: 500 goes and 501 stays.
    const std::string id = std::to_string(500 + i);
    ASSERT_EQ(fetch(RentalHistoryRequest{id, 0}, PublicPage{RentalHistoryPage{id, {}, 0, 0}}, 0),
              O::Ok);
  }
  ASSERT_EQ(fetch(page1, PublicPage{list_page(1, 1, 1, 1)}, 0), O::Ok);
  EXPECT_FALSE(peek(s).cached_pages().contains(RentalHistoryRequest{"500", 0}));
  EXPECT_TRUE(peek(s).cached_pages().contains(RentalHistoryRequest{"501", 0}));
}

TEST_F(FeedSchedulerTest, UpdateOverflowStopsObservation) {
  for (int i = 0; i < 2047; ++i) ASSERT_EQ(s.push_feed_update(LiveRigUpdate{"1"}), O::Ok);
  ASSERT_EQ(s.push_feed_update(LiveRigUpdate{"1"}), O::Ok);  // the 2048th fits
  const auto counter = peek(s).update_counter();
  // The 2049th update. The whole backlog is given up for a single Degraded status, so the counter
  // rises by one: the refused update gets no number of its own.
  EXPECT_EQ(s.push_feed_update(LiveRigUpdate{"1"}), O::Internal);
  EXPECT_FALSE(s.active());
  EXPECT_EQ(s.status(), FeedStatus::Degraded);
  EXPECT_EQ(peek(s).update_counter(), counter + 1);
  auto updates = s.take_public_feed_updates(true);
  ASSERT_EQ(updates.size(), 1U);
  EXPECT_EQ(std::get<StatusUpdate>(updates[0]).status, FeedStatus::Degraded);
}

TEST_F(FeedSchedulerTest, StatusFollowsTheSelectionsListPages) {
  EXPECT_EQ(s.status(), FeedStatus::Waiting);
  ASSERT_EQ(fetch(page1, PublicPage{list_page(1, 1, 1, 1)}), O::Ok);
  EXPECT_EQ(s.status(), FeedStatus::Current);
  const auto until = peek(s).cached_pages().at(page1).timing.valid_until;
  // valid_until is the first second at which the page no longer counts: one second earlier the
  // status is still Current.
  ASSERT_EQ(s.refresh_feed_status(until - 1), O::Ok);
  EXPECT_EQ(s.status(), FeedStatus::Current);
  ASSERT_EQ(s.refresh_feed_status(until), O::Ok);
  EXPECT_EQ(s.status(), FeedStatus::Degraded);

  // A pacing marker without a fresh page reads waiting; a failure, degraded.
  ASSERT_EQ(s.set_feed_error_marker(FeedErrorMarker{5, 1, kMarkerLocalPacing, MarketCurrency::BTC}),
            O::Ok);
  ASSERT_EQ(s.refresh_feed_status(until), O::Ok);
  EXPECT_EQ(s.status(), FeedStatus::Waiting);
  // With the page fresh again the pacing marker does not matter. The failure marker set next does:
  // it outweighs even a fresh page.
  ASSERT_EQ(s.refresh_feed_status(until - 1), O::Ok);
  EXPECT_EQ(s.status(), FeedStatus::Current);
  ASSERT_EQ(s.set_feed_error_marker(FeedErrorMarker{5, 1, 4, MarketCurrency::BTC}), O::Ok);
  ASSERT_EQ(s.refresh_feed_status(until - 1), O::Ok);
  EXPECT_EQ(s.status(), FeedStatus::Degraded);

  // Another selection has no page yet; the old one stays cached.
  (void)s.take_public_feed_updates(true);
  // With false as the last argument the call is Ok but the selection stays at BTC. The same call
  // with true moves it, clears the error marker and leaves exactly one update.
  ASSERT_EQ(s.set_market_selection(MarketCurrency::LTC, true, false), O::Ok);
  EXPECT_EQ(s.selection_currency(), MarketCurrency::BTC);
  ASSERT_EQ(s.set_market_selection(MarketCurrency::LTC, true, true), O::Ok);
  EXPECT_EQ(s.status(), FeedStatus::Waiting);
  EXPECT_FALSE(s.error_marker());
  EXPECT_EQ(s.take_public_feed_updates(true).size(), 1U);
  EXPECT_TRUE(peek(s).cached_pages().contains(page1));
}

TEST_F(FeedSchedulerTest, UnstartedJobsGoBackToTheFront) {
  // Six jobs have to be in flight at once, more than the starting capacity of 4 allows.
  ASSERT_EQ(s.apply_public_feed_activity(true, true, 8, now), O::Ok);
  ASSERT_EQ(s.seed_public_requests(now, unix_now()), O::Ok);
  for (int i = 0; i < 5; ++i) (void)take();  // the market pages
  const PublicJob list = take();
  ASSERT_EQ(list.request, PublicRequest(page1));
  ASSERT_EQ(s.enqueue_public_request(MarketPageRequest{MarketCurrency::BTC}), O::Ok);  // in flight
  // Leaves the in-flight set and goes back to the queue, so returning the same job twice is Stale
  // and cannot queue it twice. The marker's first field reads 1 although 0 was passed.
  ASSERT_EQ(s.return_unstarted_job(list, kMarkerLocalPacing, 0, now, unix_now()), O::Ok);
  EXPECT_EQ(peek(s).queued_requests().front(), PublicRequest(page1));
  EXPECT_EQ(*s.error_marker(), (FeedErrorMarker{1, 1, kMarkerLocalPacing, MarketCurrency::BTC}));
  EXPECT_EQ(s.status(), FeedStatus::Waiting);
  EXPECT_EQ(s.return_unstarted_job(list, kMarkerLocalPacing, 0, now, unix_now()), O::Stale);
}

TEST_F(FeedSchedulerTest, ClockRegressionAndSwitchOffForgetRunningWork) {
  ASSERT_EQ(s.seed_public_requests(now, unix_now()), O::Ok);
  const PublicJob job = take();
  // One millisecond back is enough: the scheduler switches itself off, empties its queue and turns
  // Degraded. The job taken before stays in flight until its result arrives.
  EXPECT_EQ(s.seed_public_requests(now - 1, unix_now()), O::Clock);
  EXPECT_FALSE(s.active());
  EXPECT_TRUE(peek(s).queued_requests().empty());
  EXPECT_EQ(s.status(), FeedStatus::Degraded);
  // The old job's result leaves the in-flight map and is dropped.
  EXPECT_EQ(s.apply_fetch_result(job, PublicPage{summary(MarketCurrency::BTC)}, now, unix_now()),
            O::Ok);
  EXPECT_EQ(s.in_flight_count(), 0U);
  EXPECT_TRUE(peek(s).cached_pages().empty());

  now += 5;
  // Switching on again is what ends the Degraded state after a clock regression; the time passed
  // must not be behind the last one accepted.
  ASSERT_EQ(s.apply_public_feed_activity(true, false, 0, now), O::Ok);
  EXPECT_EQ(s.status(), FeedStatus::Waiting);
  ASSERT_EQ(s.seed_public_requests(now, unix_now()), O::Ok);
  const PublicJob second = take();
  now += 1;
  ASSERT_EQ(s.apply_public_feed_activity(false, false, 0, now), O::Ok);
  EXPECT_EQ(s.status(), FeedStatus::Off);
  now += 1;
  // Applied to an active scheduler, this failure would halve the capacity to 2. Arriving after the
  // switch-off, it is answered Ok and leaves the 4 untouched.
  EXPECT_EQ(s.apply_fetch_result(second, PublicFetchError{PublicFetchErrorKind::Unavailable, 0, {}},
                                 now, unix_now()),
            O::Ok);
  EXPECT_EQ(s.capacity(), 4);  // dropped, not applied
}

}  // namespace
}  // namespace bw
