/*
 * Starts real threads through FeedThread and checks from inside and outside what they were given:
 * stack size, name, and what becomes of an exception. Each thread writes into locals of the test
 * by reference, and the test joins it before reading them. The last test hands a thread to the
 * join supervisor's block while no supervisor runs.
 */
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

#include "client/public_feed/feed_thread.h"
#include "client/public_feed/join_supervisor.h"

namespace bw {
namespace {

TEST(FeedThread, TwoMebibyteStackAndItsRoleName) {
  for (const FeedThreadName& name :
       {kJoinSupervisorThread, kAuthorityDeadlineThread, kPublicSocketThread, kPublicHttpThread}) {
    // Linux keeps 15 characters of a thread name and a terminating zero; a longer name is refused,
    // not cut.
    ASSERT_LE(name.system.size(), 15U);
    std::size_t stack = 0;
    // Sixteen bytes is the smallest buffer that pthread_getname_np accepts.
    std::string seen(16, '\0');
    auto thread = FeedThread::start(name, [&] {
      pthread_attr_t attributes;
      // A failed ASSERT here leaves the lambda, not the test; stack then stays 0 and the size
      // check after the join fails as well.
      ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
      ASSERT_EQ(pthread_attr_getstacksize(&attributes, &stack), 0);
      pthread_attr_destroy(&attributes);
      ASSERT_EQ(pthread_getname_np(pthread_self(), seen.data(), seen.size()), 0);
    });
    ASSERT_TRUE(thread);
    thread->join();
    EXPECT_TRUE(thread->finished());
    // glibc may hand a thread a cached stack of up to four times the size
    // asked for; never a smaller one.
    EXPECT_GE(stack, kFeedThreadStackBytes) << name.full;
    EXPECT_LE(stack, 4 * kFeedThreadStackBytes) << name.full;
    EXPECT_EQ(thread->name(), name.full);
    // Going through c_str() drops the zero bytes that pad the buffer, which would make the strings
    // unequal.
    EXPECT_EQ(std::string(seen.c_str()), name.system);
  }
}

TEST(FeedThread, AnEscapingExceptionEndsTheThreadAndIsReportedNotTheProcess) {
  struct Case {
    const char* what;
    std::function<void()> body;
  } cases[] = {
      {"a standard exception", [] { throw std::runtime_error("page"); }},
      {"anything else", [] { throw 7; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> reports{0};
    auto thread = FeedThread::start(kPublicHttpThread, c.body, [&] { ++reports; });
    ASSERT_TRUE(thread);
    thread->join();
    EXPECT_TRUE(thread->finished());
    EXPECT_TRUE(thread->failed());
    EXPECT_EQ(reports.load(), 1);
  }
  // A body that returns is no failure and is not reported.
  std::atomic<int> reports{0};
  auto fine = FeedThread::start(kPublicHttpThread, [] {}, [&] { ++reports; });
  ASSERT_TRUE(fine);
  fine->join();
  EXPECT_FALSE(fine->failed());
  EXPECT_EQ(reports.load(), 0);
  // Without a report, and with a report that throws itself, the process lives too.
  auto silent = FeedThread::start(kPublicHttpThread, [] { throw 1; });
  auto loud = FeedThread::start(kPublicHttpThread, [] { throw 1; }, [] { throw 2; });
  ASSERT_TRUE(silent && loud);
  silent->join();
  loud->join();
  EXPECT_TRUE(silent->failed() && loud->failed());
}

// No supervisor was ever started on this block, and that counts as stopped. The flag is read right
// after the call, so registration itself must have joined the thread.
TEST(JoinSupervisor, RegistrationAfterItStoppedJoinsAtOnce) {
  SupervisorBlock block;
  std::atomic<bool> ran{false};
  auto thread = FeedThread::start(kPublicHttpThread, [&] { ran = true; });
  ASSERT_TRUE(thread);
  EXPECT_EQ(register_feed_thread(block, std::move(*thread)), FeedOutcome::Ok);
  EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace bw
