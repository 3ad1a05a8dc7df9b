// A command that waits out the marketplace's send pacing says so on its
// progress line, with the seconds the wait asked for, and shows its own
// line again once the wait ends; a wait outside any command touches nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "app/common/command_progress.h"
#include "app/common/pacing_wait.h"

namespace bw {
namespace {

TEST(PacingWaitProgress, TheRunningCommandShowsTheWaitUntilItEnds) {
  const CommandControl control = new_command_control();
  set_command_progress(control, "Reading the listing back\u2026", std::nullopt);
  std::atomic<bool> stop{false};
  CommandProgress seen;
  // Watches the line from the window's side and stops the wait once it showed.
  std::thread window([&] {
    for (;;) {
      seen = read_command_progress(control);
      if (seen.wait_seconds != 0) break;
      std::this_thread::yield();
    }
    stop.store(true);
  });
  {
    RunningCommand running(control);
    EXPECT_FALSE(RealTimePacingWait{}.wait(36, stop)) << "cut short by the stop";
  }
  window.join();
  EXPECT_EQ(seen.wait_seconds, 36u);
  EXPECT_EQ(seen.text, "Waiting for the marketplace's send pacing before the next request");
  const CommandProgress after = read_command_progress(control);
  EXPECT_EQ(after.wait_seconds, 0u);
  EXPECT_EQ(after.text, "Reading the listing back\u2026");
}

// A named wait (a readback after the write went out) says what it waits
// for; the name holds only while it is in scope, and nested names restore.
TEST(PacingWaitProgress, ANamedWaitSaysWhatItWaitsFor) {
  const CommandControl control = new_command_control();
  set_command_progress(control, "Sending the price change\u2026", std::nullopt);
  RunningCommand running(control);
  {
    const PacingWaitPurpose outer("Sent; waiting before reading it back");
    {
      const PacingWaitPurpose inner("Checking; waiting before reading it back");
      announce_pacing_wait(36);
      EXPECT_EQ(read_command_progress(control).text, "Checking; waiting before reading it back");
      announce_pacing_wait(0);
    }
    announce_pacing_wait(22);
    EXPECT_EQ(read_command_progress(control).text, "Sent; waiting before reading it back");
    EXPECT_EQ(read_command_progress(control).wait_seconds, 22u);
    announce_pacing_wait(0);
    EXPECT_EQ(read_command_progress(control).text, "Sending the price change\u2026");
  }
  announce_pacing_wait(5);
  EXPECT_EQ(read_command_progress(control).text, kPlainPacingWaitText);
  announce_pacing_wait(0);
}

TEST(PacingWaitProgress, AWaitOutsideACommandChangesNoLine) {
  const CommandControl control = new_command_control();
  set_command_progress(control, "Idle", std::nullopt);
  std::atomic<bool> stop{false};
  EXPECT_TRUE(RealTimePacingWait{}.wait(0, stop));
  announce_pacing_wait(30);
  EXPECT_EQ(read_command_progress(control).wait_seconds, 0u);
  EXPECT_EQ(read_command_progress(control).text, "Idle");
}

}  // namespace
}  // namespace bw
