// The display exchange-rate worker: the strict reading of the service's
// reply, one real attempt against a local HTTPS stand-in, and the loop's
// timing and stop under a fake clock.
#include "desktop/exchange_rates/fx_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "desktop/exchange_rates/rate_reply.h"
#include "testing/fake_clock.h"
#include "testing/net/loopback_https_server.h"

namespace bw {
namespace {

// The arguments are raw JSON text, quotes included, so a caller can change the type as well as the
// value: "\"1\"" gives the string "1", while "1" gives a bare number. XMR is a ninth member
// holding a bare number, there to be passed over by the reader.
std::string rates_body(const std::string& usd = "\"1\"", const std::string& doge = "\"8.5\"",
                       const std::string& currency = "USD") {
  return R"({"data":{"currency":")" + currency + R"(","rates":{"USD":)" + usd +
         R"(,"EUR":"0.92","GBP":"0.79","BTC":"0.0000105","LTC":"0.012","ETH":"0.00028","DOGE":)" + doge +
         R"(,"BCH":"0.0021","XMR":7}}})";
}

TEST(RateReply, TheAgeHeaderSetsWhenTheRatesWereCurrent) {
  const std::uint64_t now = 1'800'000'000;
  // The age is taken off the current time: 30 gives 1,799,999,970. A reply without the header
  // counts as current now.
  EXPECT_EQ(read_rate_reply(200, std::string("30"), rates_body(), now)->received_at, now - 30);
  EXPECT_EQ(read_rate_reply(200, std::nullopt, rates_body(), now)->received_at, now);
  EXPECT_EQ(read_rate_reply(200, std::string("+5"), rates_body(), now)->received_at, now - 5);
  // An age that is present but unreadable refuses the whole reply instead of counting as zero, so
  // an empty header differs from a missing one. 1800000001 is one second more than now and would
  // put the rates before time zero; 18446744073709551616 is 2^64, one past what 64 bits hold.
  for (const char* age : {"-1", "", "1.5", "1800000001", "3 0", "18446744073709551616"}) {
    SCOPED_TRACE(age);
    EXPECT_FALSE(read_rate_reply(200, std::string(age), rates_body(), now).has_value());
  }
  // The body is the same good one as above, so the status alone causes the refusal: 203 is a
  // success code, yet not the 200 that is accepted.
  EXPECT_FALSE(read_rate_reply(203, std::nullopt, rates_body(), now).has_value());
}

TEST(RateReply, TheBodyIsReadStrictly) {
  // USD is compared by value, not by spelling: "1.0" passes here, while "1.0000001" is refused
  // below.
  const auto rates = read_rate_body(rates_body("\"1.0\""));
  ASSERT_TRUE(rates.has_value());
  EXPECT_EQ(rates->size(), 8u) << "other members are ignored";
  EXPECT_DOUBLE_EQ(rates->at("DOGE"), 8.5);

  const std::pair<std::string, const char*> refused[] = {
      {rates_body("1"), "a JSON number"},
      {rates_body("\"1.0000001\""), "USD is not exactly 1"},
      {rates_body("\"1\"", "\"1.1e30\""), "above 1e30"},
      {rates_body("\"1\"", "\"1e-31\""), "below 1e-30"},
      {rates_body("\"1\"", "\"nan\""), "not a number"},
      {rates_body("\"1\"", "\"inf\""), "infinity"},
      {rates_body("\"1\"", "\"1" + std::string(95, '0') + "\""), "97 bytes"},
      {rates_body("\"1\"", "\"8.5\"", "EUR"), "another base currency"},
      {R"({"data":{"currency":"USD","rates":{"USD":"1"}}})", "missing rates"},
      {rates_body() + "x", "text after the value"},
      {"[]", "not an object"},
  };
  for (const auto& [body, why] : refused) {
    SCOPED_TRACE(why);
    EXPECT_FALSE(read_rate_body(body).has_value());
  }
  // The upper bound itself is allowed; "1.1e30" in the table above is past it.
  EXPECT_TRUE(read_rate_body(rates_body("\"1\"", "\"1e30\"")).has_value());
}

TEST(RateReply, TheBodyLimitIsOneMebibyte) {
  std::string body = rates_body();
  // Spaces after the value are legal JSON, so the padding changes nothing but the length. The body
  // is first exactly at the limit, then one byte over it.
  body.append(kMaxRateBodyBytes - body.size(), ' ');
  EXPECT_TRUE(read_rate_body(body).has_value());
  body.push_back(' ');
  EXPECT_FALSE(read_rate_body(body).has_value());
}

TEST(FxAttempt, FetchesTheRatesFromTheService) {
  testing::TestPki pki;
  testing::LoopbackHttpsServer server(pki.issue("rates.test"), [](const testing::RecordedRequest&) {
    return testing::ScriptedReply::http(200, {{"Content-Type", "application/json"}, {"Age", "12"}}, rates_body());
  });
  FxSource source;
  // The server's own port goes into the origin, and the resolve entry leads the made-up host name
  // to the local server. The CA bundle belongs to the authority that issued the server's
  // certificate, so the TLS check can succeed for rates.test.
  source.origin = "https://rates.test:" + std::to_string(server.port());
  source.agent.ca_bundle_path = pki.ca_bundle_path();
  source.agent.resolve = {server.resolve_entry("rates.test")};

  const std::atomic<bool> stop{false};
  // The current time is passed in as 1000, so the reply's Age of 12 must give 988, whatever the
  // machine's clock says.
  const auto rates = fetch_display_rates(source, 1000, stop);
  ASSERT_TRUE(rates.has_value());
  EXPECT_EQ(rates->received_at, 988u);
  const auto requests = server.requests();
  // Fatal on purpose: the lines below index the first request, which must exist.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v2/exchange-rates?currency=USD");
  EXPECT_EQ(requests[0].header("Accept"), std::optional<std::string>("application/json"));
}

// Time moves only when the loop waits: by the wait's timeout, the wall
// clock in whole seconds of it.
void step_on_wait(testing::FakeClock& fake) {
  fake.wait_slice = {};
  fake.on_wait = [&fake](std::chrono::nanoseconds step) {
    fake.advance_monotonic(step);
    // The cast drops the fraction, so a 200 ms step adds 0 to the wall clock while the monotonic
    // clock still moves by the full 200 ms.
    fake.advance_wall(std::chrono::duration_cast<std::chrono::seconds>(step));
  };
}

std::uint64_t fake_ms(const testing::FakeClock& fake) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(fake.monotonic()).count());
}

TEST(FxLoop, AttemptsAtOnceThenAMinuteAfterEachAndStops) {
  // The monotonic clock starts at 5,000 ms rather than zero, so the first attempt's time shows
  // that the loop did not wait before it.
  testing::FakeClock fake(1'800'000'000, std::chrono::milliseconds(5'000));
  step_on_wait(fake);
  std::atomic<bool> stop{false};
  std::vector<std::uint64_t> attempts_at;
  DisplayRates rates;
  // The loop runs on the test's own thread and returns because the third attempt sets the stop
  // flag. The attempts give a set marked 1, then nothing, then a set marked 3, so the mark left in
  // the rates tells which one was kept.
  run_fx_loop(stop, fake, [&](std::uint64_t, const std::atomic<bool>&) -> std::optional<DisplayRateSet> {
    attempts_at.push_back(fake_ms(fake));
    if (attempts_at.size() == 1) return DisplayRateSet{1, {{"USD", 1.0}}};
    if (attempts_at.size() == 3) stop = true;  // a set fetched after the stop is dropped
    return attempts_at.size() == 3 ? std::optional(DisplayRateSet{3, {{"USD", 1.0}}}) : std::nullopt;
  }, rates);
  ASSERT_EQ(attempts_at.size(), 3u);
  EXPECT_EQ(attempts_at[0], 5'000u);
  // Due 60 s after the attempt ended, seen at the next 200 ms step.
  EXPECT_GE(attempts_at[1] - attempts_at[0], 60'000u);
  // With the first attempt at 5,000 ms, the second must fall between 65,000 and 65,200 ms.
  EXPECT_LE(attempts_at[1] - attempts_at[0], 60'200u);
  ASSERT_TRUE(rates.read().has_value());
  EXPECT_EQ(rates.read()->received_at, 1u) << "a failed attempt keeps the last set";
}

TEST(FxWorker, StopJoinsAnIdleThread) {
  testing::FakeClock fake(1'800'000'000, std::chrono::milliseconds(5'000));
  step_on_wait(fake);
  DisplayRates rates;
  std::atomic<int> attempts{0};
  // The callback uses the test's locals by reference from the worker's thread. The worker is
  // declared after them and so is destroyed first, which keeps them alive until the thread is
  // joined.
  auto worker = DisplayFxWorker::start(
      [&](std::uint64_t, const std::atomic<bool>&) {
        ++attempts;
        return std::optional(DisplayRateSet{7, {{"USD", 1.0}}});
      },
      fake, rates);
  ASSERT_TRUE(worker.ok());
  while (!rates.read()) std::this_thread::yield();
  worker.value().stop();
  // The count has no upper bound because the fake clock jumps ahead at each wait, so more attempts
  // may run before the stop arrives.
  EXPECT_GE(attempts.load(), 1);
  worker.value().stop();  // a second stop does nothing
}

TEST(FxWorker, StopWaitsForTheAttemptInProgressAndDropsItsSet) {
  testing::FakeClock fake(1'800'000'000, std::chrono::milliseconds(5'000));
  step_on_wait(fake);
  DisplayRates rates;
  std::atomic<bool> entered{false};
  std::atomic<bool> saw_stop{false};
  auto worker = DisplayFxWorker::start(
      [&](std::uint64_t, const std::atomic<bool>& stop) -> std::optional<DisplayRateSet> {
        // Tells the test that the attempt has begun, so that the stop below arrives in the middle
        // of it and not before it.
        entered = true;
        while (!stop.load()) std::this_thread::yield();
        saw_stop = true;
        return DisplayRateSet{1, {{"USD", 1.0}}};
      },
      fake, rates);
  ASSERT_TRUE(worker.ok());
  while (!entered.load()) std::this_thread::yield();
  worker.value().stop();
  // Joined, not left behind: the attempt has returned by now.
  EXPECT_TRUE(saw_stop.load());
  EXPECT_FALSE(rates.read().has_value()) << "a set fetched after the stop is dropped";
}

TEST(FxWorker, AnAttemptThatThrowsEndsTheLoopNotTheProcess) {
  testing::FakeClock fake(1'800'000'000, std::chrono::milliseconds(5'000));
  step_on_wait(fake);
  DisplayRates rates;
  std::atomic<int> attempts{0};
  auto worker = DisplayFxWorker::start(
      [&](std::uint64_t, const std::atomic<bool>&) -> std::optional<DisplayRateSet> {
        // Counted before the throw, because no set will ever appear for the test to wait on.
        ++attempts;
        throw std::runtime_error("no rates");
      },
      fake, rates);
  ASSERT_TRUE(worker.ok());
  while (attempts.load() == 0) std::this_thread::yield();
  worker.value().stop();
  // Fake waits take no real minute, so a loop that went on after the exception could quickly make
  // a second attempt. An exception that left the thread's function would instead end the process
  // through std::terminate.
  EXPECT_EQ(attempts.load(), 1);
  EXPECT_FALSE(rates.read().has_value());
}

// The real road: the rate service accepts the request and never answers.
// Destroying the worker mid-exchange must end the exchange and join the
// thread well before the attempt's own 5 s limit.
TEST(FxWorker, DestroyingTheWorkerDuringAStalledFetchReturnsPromptly) {
  testing::TestPki pki;
  std::atomic<bool> asked{false};
  testing::LoopbackHttpsServer server(pki.issue("rates.test"), [&](const testing::RecordedRequest&) {
    // Set on the server's side once the request has come in, so the worker is destroyed while the
    // fetch is waiting for its answer.
    asked = true;
    return testing::ScriptedReply::raw("", testing::ScriptedReply::After::Hold);
  });
  FxSource source;
  source.origin = "https://rates.test:" + std::to_string(server.port());
  source.agent.ca_bundle_path = pki.ca_bundle_path();
  source.agent.resolve = {server.resolve_entry("rates.test")};
  DisplayRates rates;
  std::atomic<bool> returned{false};
  auto started = DisplayFxWorker::start(
      [&](std::uint64_t now, const std::atomic<bool>& stop) {
        auto fetched = fetch_display_rates(source, now, stop);
        returned = true;
        return fetched;
      },
      system_clock(), rates);
  ASSERT_TRUE(started.ok());
  // Held by pointer so that the test chooses the moment of destruction and can time it.
  auto worker = std::make_unique<DisplayFxWorker>(std::move(started.value()));
  while (!asked.load()) std::this_thread::yield();
  const auto before = std::chrono::steady_clock::now();
  worker.reset();  // as closing the window does at the end of the run
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_TRUE(returned.load()) << "the thread was left inside the exchange";
  // Four seconds is below the attempt's own limit of 5 s, so a fetch that simply ran into its
  // timeout would fail here.
  EXPECT_LT(took, std::chrono::seconds(4));
  EXPECT_FALSE(rates.read().has_value());
}

}  // namespace
}  // namespace bw
