/*
 * Drives run_signed_exchange with scripted callbacks and a fake clock, pinning which error kind
 * each failure gives and how far the exchange had got by then. Exchange holds the settings a test
 * changes and the counters its callbacks leave behind, and run() feeds them through the call. The
 * tests follow the path from refusal before sending, through the send and the reply size limit, to
 * verification.
 */
#include "app/common/signed_exchange.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/fake_clock.h"
#include "app/tests/common/signed_exchange_support.h"

namespace bw {
namespace {

using Kind = SignedExchangeErrorKind;

// One exchange with its own lock, clock and closed flag. The defaults describe a run that succeeds
// with 42, so a test sets only the fault it is about. The counters are not reset between runs.
struct Exchange {
  testing::FakeClock clock;
  ExchangeLock lock;
  std::atomic<bool> closed{false};
  ExchangeRules rules;
  bool check_ok = true;
  std::size_t reply_size = 100;
  std::optional<TransportError> transport;
  bool close_during_send = false;
  bool verify_ok = true;
  int sends = 0;
  int verifies = 0;
  std::uint64_t verified_at = 0;

  SignedExchangeResult<int> run() {
    return run_signed_exchange<int>(
        lock, closed, clock, rules, [&](std::uint64_t) { return check_ok; },
        [&]() -> Result<ServiceReplyBytes, TransportError> {
          ++sends;
          // Closing here comes after the check made before sending, so only a later look at the
          // flag can stop the exchange.
          if (close_during_send) closed = true;
          clock.set_wall_seconds(1'800'000'007);  // the reply arrives later
          if (transport) return Err{*transport};
          // Only the length matters: the verify callback ignores the bytes and answers from
          // verify_ok.
          return ServiceReplyBytes(reply_size, '{');
        },
        [&](std::string_view, std::uint64_t now) -> std::optional<int> {
          ++verifies;
          verified_at = now;
          if (!verify_ok) return std::nullopt;
          return 42;
        });
  }
};

// Under these rules a closed client still sends, and a broken lock reads as Busy instead of
// InvalidLocalState. A clock before 1970 is refused all the same, even with verify_at_time off.
ExchangeRules recovery_rules() {
  ExchangeRules r;
  r.consult_closed = false;
  r.broken_is_busy = true;
  r.verify_at_time = false;
  return r;
}

TEST(WorkerSignedExchange, RefusalsBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    bool recovery;
    void (*set)(Exchange&);
    std::optional<Kind> kind;  // none: it was sent
  };
  const Case cases[] = {
      {"closed client", false, [](Exchange& e) { e.closed = true; }, Kind::Stopped},
      {"closed client, recovery still sends", true, [](Exchange& e) { e.closed = true; }, std::nullopt},
      {"broken lock", false, [](Exchange& e) { break_exchange_lock(e.lock); }, Kind::InvalidLocalState},
      {"broken lock, recovery", true, [](Exchange& e) { break_exchange_lock(e.lock); }, Kind::Busy},
      {"clock before 1970", false, [](Exchange& e) { e.clock.set_wall_seconds(-1); }, Kind::InvalidLocalState},
      {"clock before 1970, recovery", true, [](Exchange& e) { e.clock.set_wall_seconds(-1); },
       Kind::InvalidLocalState},
      {"request check refuses", false, [](Exchange& e) { e.check_ok = false; }, Kind::InvalidLocalState},
  };
  for (const Case& c : cases) {
    Exchange e;
    if (c.recovery) e.rules = recovery_rules();
    c.set(e);
    auto result = e.run();
    if (c.kind) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().kind, *c.kind) << c.name;
      // The kind alone does not tell when the refusal came; zero sends does.
      EXPECT_EQ(e.sends, 0) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name;
      EXPECT_EQ(e.sends, 1) << c.name;
    }
  }
}

TEST(WorkerSignedExchange, ASecondExchangeWhileOneHoldsTheLockIsBusy) {
  Exchange e;
  auto taken = e.lock.try_take();
  ASSERT_TRUE(taken);
  {
    // Held has to end with this block, because the run after it needs the lock free.
    ExchangeLock::Held held(*taken);
    auto result = e.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::Busy);
  }
  EXPECT_TRUE(e.run());  // released
}

TEST(WorkerSignedExchange, ReplyLimitHoldsForEveryExchangeIncludingRecovery) {
  for (bool recovery : {false, true}) {
    Exchange at_limit;
    if (recovery) at_limit.rules = recovery_rules();
    // The limit is inclusive: a reply of exactly kMaxSignedReplyBytes passes, and one byte more
    // fails before the verify callback is called.
    at_limit.reply_size = kMaxSignedReplyBytes;
    EXPECT_TRUE(at_limit.run()) << recovery;

    Exchange over;
    if (recovery) over.rules = recovery_rules();
    over.reply_size = kMaxSignedReplyBytes + 1;
    auto result = over.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::InvalidSignedReply);
    EXPECT_EQ(over.verifies, 0) << "an oversized reply is never parsed";
  }
}

TEST(WorkerSignedExchange, AfterSendingFailuresKeepTheirKind) {
  Exchange transport;
  transport.transport = TransportError{TransportErrorKind::Denied};
  auto t = transport.run();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind, Kind::Transport);
  EXPECT_EQ(t.error().transport.kind, TransportErrorKind::Denied);

  Exchange closed_meanwhile;
  // The reply would verify, so Stopped can come only from the flag set during the send.
  closed_meanwhile.close_during_send = true;
  auto c = closed_meanwhile.run();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, Kind::Stopped);

  Exchange refused;
  refused.verify_ok = false;
  auto r = refused.run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::InvalidSignedReply);
}

TEST(WorkerSignedExchange, TheReplyIsVerifiedAtTheSecondClockReading) {
  Exchange e;
  // The send callback moves the clock to 1'800'000'007, so a time read before sending and reused
  // for verification would fail the next check.
  ASSERT_EQ(e.run().value(), 42);
  EXPECT_EQ(e.verified_at, 1'800'000'007u);
}

TEST(WorkerSignedExchange, AHolderThatFailsLeavesTheLockBroken) {
  testing::FakeClock clock;
  ExchangeLock lock;
  std::atomic<bool> closed{false};
  // The exception has to reach the caller instead of becoming an error result, and the lock it was
  // thrown under stays broken, not free.
  EXPECT_THROW((void)(run_signed_exchange<int>(
                   lock, closed, clock, ExchangeRules{}, [](std::uint64_t) { return true; },
                   []() -> Result<ServiceReplyBytes, TransportError> { throw std::runtime_error("transport fault"); },
                   [](std::string_view, std::uint64_t) -> std::optional<int> { return 1; })),
               std::runtime_error);
  EXPECT_TRUE(lock.broken());
  Exchange e;
  break_exchange_lock(e.lock);
  EXPECT_EQ(e.run().error().kind, Kind::InvalidLocalState);
}

}  // namespace
}  // namespace bw
