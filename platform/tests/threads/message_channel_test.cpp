/*
 * Checks the channel's send and receive rules through pairs from make, mostly on one thread. Full
 * queues, refused values and both directions of closing show in return values alone. Two tests
 * start a second thread, one to block in send and one to step a fake clock, and both join it
 * before reading the results.
 */
#include "platform/threads/message_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "testing/fake_clock.h"

namespace bw {
namespace {

using OneSlot = MessageChannel<std::string>;

TEST(MessageChannel, OneSlotHoldsOneItemAndHandsRefusedValuesBack) {
  auto [tx, rx] = OneSlot::make(1);
  std::string first = "first";
  std::string second = "second";
  EXPECT_EQ(tx.try_send(first), SendOutcome::Accepted);
  EXPECT_EQ(tx.try_send(second), SendOutcome::Full);
  EXPECT_EQ(second, "second");  // still the caller's
  auto got = rx.try_receive();
  ASSERT_TRUE(got.value);
  EXPECT_EQ(*got.value, "first");
  EXPECT_FALSE(rx.try_receive().value);
}

TEST(MessageChannel, ClosedSenderLetsTheWaitingItemOutThenReportsClosed) {
  auto [tx, rx] = OneSlot::make(1);
  std::string item = "last";
  ASSERT_EQ(tx.try_send(item), SendOutcome::Accepted);
  tx.close();
  auto got = rx.try_receive();
  EXPECT_EQ(got.value, std::optional<std::string>("last"));
  EXPECT_FALSE(got.closed);
  EXPECT_TRUE(rx.try_receive().closed);
}

TEST(MessageChannel, ClosedReceiverWakesABlockedSenderAndRefusesLaterSends) {
  auto [tx, rx] = OneSlot::make(1);
  std::string first = "first";
  ASSERT_EQ(tx.try_send(first), SendOutcome::Accepted);
  // Starts as true so that the final check can pass only if send itself returned false.
  bool sent = true;
  std::thread sender([&tx = tx, &sent] {
    std::string blocked = "blocked";
    sent = tx.send(blocked);  // waits on the full slot
  });
  // May run before or after the sender starts waiting. Both orders give false, because the wait
  // condition in send also looks at receiver_open.
  rx.close();
  sender.join();
  EXPECT_FALSE(sent);
  std::string later = "later";
  EXPECT_EQ(tx.try_send(later), SendOutcome::Closed);
}

TEST(MessageChannel, ReceiveUntilEndsAtTheStepDeadlineWithNothing) {
  testing::FakeClock clock;
  auto [tx, rx] = OneSlot::make(1);
  // Fixed before the stepper starts, so its 100 ms step lands exactly on the deadline whichever
  // thread runs first.
  const auto deadline = clock.monotonic() + std::chrono::milliseconds(100);
  std::thread stepper([&clock] { clock.advance_monotonic(std::chrono::milliseconds(100)); });
  auto got = rx.receive_until(clock, deadline);
  stepper.join();
  EXPECT_FALSE(got.value);
  EXPECT_FALSE(got.closed);
}

TEST(MessageChannel, BoundedSendersNeverWait) {
  auto [sender, receiver] = MessageChannel<int>::make(8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sender.try_send(i), SendOutcome::Accepted) << i;
  EXPECT_EQ(sender.try_send(8), SendOutcome::Full);  // dropped, not waited for
  for (int i = 0; i < 8; ++i) {
    auto r = receiver.try_receive();
    ASSERT_TRUE(r.value);
    EXPECT_EQ(*r.value, i);
  }
  auto empty = receiver.try_receive();
  EXPECT_FALSE(empty.value);
  EXPECT_FALSE(empty.closed);
  {
    // The copy raises the sender count to two and its end brings it back to one, so the channel
    // stays open here.
    auto copy = sender;
    EXPECT_EQ(copy.try_send(9), SendOutcome::Accepted);
  }
  { auto moved = std::move(sender); }
  // What was sent before the last sender went is still received, then closed.
  auto last = receiver.try_receive();
  // No sender is left, yet closed is reported only once the queue is empty.
  ASSERT_TRUE(last.value);
  EXPECT_EQ(*last.value, 9);
  EXPECT_TRUE(receiver.try_receive().closed);

  auto [orphan, gone] = MessageChannel<int>::make(8);
  { auto dropped = std::move(gone); }
  EXPECT_EQ(orphan.try_send(1), SendOutcome::Closed);  // nobody listens
}

}  // namespace
}  // namespace bw
