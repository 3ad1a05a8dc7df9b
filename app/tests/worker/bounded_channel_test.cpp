/*
 * Pins a channel between two threads that holds one item: a sender can be refused at once or wait,
 * and a receiver can wait until a deadline on a given clock. Closing one end shows at the other,
 * but an item already accepted is still delivered first.
 */
#include "app/worker/bounded_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "testing/worker_driver/fake_worker_clock.h"

namespace bw {
namespace {

using Channel = BoundedChannel<std::string>;

TEST(WorkerChannel, HoldsOneItemAndHandsRefusedValuesBack) {
  auto [tx, rx] = Channel::make();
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

TEST(WorkerChannel, ClosedSenderLetsTheWaitingItemOutThenReportsClosed) {
  auto [tx, rx] = Channel::make();
  std::string item = "last";
  ASSERT_EQ(tx.try_send(item), SendOutcome::Accepted);
  tx.close();
  auto got = rx.try_receive();
  EXPECT_EQ(got.value, std::optional<std::string>("last"));
  // The sender is closed by now, but a result that carries an item does not report it yet.
  EXPECT_FALSE(got.closed);
  EXPECT_TRUE(rx.try_receive().closed);
}

TEST(WorkerChannel, ClosedReceiverWakesABlockedSenderAndRefusesLaterSends) {
  auto [tx, rx] = Channel::make();
  std::string first = "first";
  ASSERT_EQ(tx.try_send(first), SendOutcome::Accepted);
  // Starts as true, so a false at the end must come from send().
  bool sent = true;
  std::thread sender([&tx = tx, &sent] {
    std::string blocked = "blocked";
    sent = tx.send(blocked);  // waits on the full slot
  });
  // This may run before or after the sender has begun to wait; either way send() must return
  // false.
  rx.close();
  sender.join();
  EXPECT_FALSE(sent);
  std::string later = "later";
  EXPECT_EQ(tx.try_send(later), SendOutcome::Closed);
}

TEST(WorkerChannel, ReceiveUntilEndsAtTheStepDeadlineWithNothing) {
  FakeWorkerClock clock;
  auto [tx, rx] = Channel::make();
  const auto deadline = clock.monotonic() + std::chrono::milliseconds(100);
  // Advances the fake clock exactly to the deadline, so reaching it is enough and no real 100 ms
  // pass.
  std::thread stepper([&clock] { clock.advance(std::chrono::milliseconds(100)); });
  auto got = rx.receive_until(clock, deadline);
  stepper.join();
  EXPECT_FALSE(got.value);
  EXPECT_FALSE(got.closed);
}

}  // namespace
}  // namespace bw
