/*
 * Runs the worker loop behind a driver that moves its time by hand, with scripted steps in place
 * of the real command and tick handlers. A command goes in through the handle, the loop runs the
 * next scripted step on the worker thread, and the result comes back as an event in a slot that
 * holds one at a time. Ticks fall due after a quiet stretch with no command and publish only when
 * a step marks the state as changed. Since the steps run on another thread, a test waits for a
 * tick, a started command or an event before it checks anything.
 */
#include "app/worker/worker_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/common/command_progress.h"
#include "app/worker/failure_report.h"
#include "testing/worker_driver/worker_driver.h"

namespace bw {
namespace {

using std::chrono::milliseconds;

// Waits (bounded, on real time) until `flag` is raised, as a cycle's pacing
// wait does; true when it was.
bool wait_raised(const std::atomic<bool>& flag) {
  // The deadline runs on real time, not the driver's, so a flag that is not raised fails the test
  // instead of hanging it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!flag.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  // Read once more, so a raise that lands right at the deadline still counts.
  return flag.load();
}

// The stop is nested two deep, a pricing command that holds StopAutomaticPricing, so both levels
// are checked; any other command gives a null pointer at the first.
bool is_automatic_stop(const WorkerCommand& command) {
  const auto* pricing = std::get_if<PricingControl>(&command);
  return pricing != nullptr && std::holds_alternative<StopAutomaticPricing>(pricing->command);
}

// The worker's own Stop: records that it ran and says so.
DispatchScript::CommandStep stop_step(std::shared_ptr<std::atomic<int>> stops) {
  // The counter is shared and atomic because the step runs on the worker thread while the test
  // reads it. The text is set for whatever command arrives but only a real stop is counted, so the
  // tests check both.
  return [stops](ProfileWorker& worker, WorkerCommand& command, const CommandControl&) -> StorageStatus {
    if (is_automatic_stop(command)) ++*stops;
    worker.snapshot.status_text = "stopped";
    return Ok<StorageError>();
  };
}

// A tick that changes published state and leaves one notice.
DispatchScript::TickStep notice_tick() {
  // A plain int is enough, as only the worker thread's ticks touch it. It lives behind a shared
  // pointer so that copies of the step go on with the same numbering, which is what shows a notice
  // lost or sent twice.
  auto count = std::make_shared<int>(0);
  return [count](ProfileWorker& worker) {
    ++*count;
    worker.snapshot.public_observations.push_back("notice " + std::to_string(*count));
    worker.published_state_changed = true;
  };
}

TEST(WorkerLoop, PublishesNothingWhileNothingChanges) {
  WorkerDriver driver;
  driver.step(milliseconds(100));
  ASSERT_TRUE(driver.script().wait_for_ticks(1));
  driver.step(milliseconds(100));
  // The loop does one thing at a time, so a second tick means the first one is wholly finished; an
  // event from it would be waiting by now.
  ASSERT_TRUE(driver.script().wait_for_ticks(2));
  EXPECT_FALSE(driver.poll());
  EXPECT_TRUE(driver.close());
}

TEST(WorkerLoop, EachCommandEventCarriesItsSequenceAndTheOwnerView) {
  WorkerDriver driver;
  driver.script().add_command_step([](ProfileWorker& worker, WorkerCommand&, const CommandControl&) {
    // The step changes the shared owner view and not the worker's snapshot, so the label can reach
    // the window only if the loop copies the view into the event.
    OwnerView view = worker.owner_view->copy();
    view.label = "Loaded 2 owned rigs.";
    worker.owner_view->replace(view);
    return Ok<StorageError>();
  });
  ASSERT_TRUE(driver.run(RefreshProfile{}));
  // Scripted steps are used up one per command; this run has none left and simply succeeds, yet
  // still brings an event of its own.
  ASSERT_TRUE(driver.run(RefreshProfile{}));
  ASSERT_EQ(driver.snapshots().size(), 2u);
  EXPECT_EQ(driver.snapshots()[0].known_rigs.label, "Loaded 2 owned rigs.");
  EXPECT_EQ(driver.handle().last_sequence(), 2u);
  EXPECT_TRUE(driver.close());
}

TEST(WorkerLoop, AFailedCommandGoesThroughTheFailureReport) {
  WorkerDriver driver;
  driver.script().add_command_step([](ProfileWorker&, WorkerCommand&, const CommandControl&) -> StorageStatus {
    return storage_error(StorageErrorKind::Changed);
  });
  // A failure still answers the command: run succeeds, and the text "failed" comes from the
  // script's report, not from the step.
  ASSERT_TRUE(driver.run(RefreshProfile{}));
  ASSERT_EQ(driver.script().reported_failures().size(), 1u);
  EXPECT_EQ(driver.script().reported_failures()[0].kind, StorageErrorKind::Changed);
  EXPECT_EQ(driver.handle().snapshot().status_text, "failed");
  EXPECT_TRUE(driver.close());
}

TEST(WorkerLoop, APricingCommandOnRefusedStateShowsItsOwnText) {
  WorkerDriver driver;
  const auto refused = [](ProfileWorker&, WorkerCommand&, const CommandControl&) -> StorageStatus {
    return storage_error(StorageErrorKind::InvalidRequest);
  };
  // The same error is returned to two commands, one step for each, so the differing texts can come
  // only from the kind of command. Both still pass through the failure report, hence the count of
  // 2.
  driver.script().add_command_step(refused);
  driver.script().add_command_step(refused);
  ASSERT_TRUE(driver.run(PricingControl{ReviewPrice{}}));
  EXPECT_EQ(driver.handle().snapshot().status_text, kPricingInvalidStateText);
  ASSERT_TRUE(driver.run(RefreshProfile{}));
  EXPECT_EQ(driver.handle().snapshot().status_text, "failed");
  EXPECT_EQ(driver.script().reported_failures().size(), 2u);
  EXPECT_TRUE(driver.close());
}

TEST(WorkerLoop, ATickChangeKeptOnAFullSlotIsOfferedAgainAndEachNoticeArrivesOnce) {
  WorkerDriver driver;
  driver.script().set_tick_step(notice_tick());
  driver.step(milliseconds(100));
  ASSERT_TRUE(driver.script().wait_for_ticks(1));
  ASSERT_TRUE(driver.event_waiting());
  // Notice 2 is added while the event with notice 1 still fills the slot. The waiting event is not
  // rewritten: the poll below yields notice 1 alone, and the second change stays pending in the
  // worker.
  driver.step(milliseconds(100));  // the slot is still full
  ASSERT_TRUE(driver.script().wait_for_ticks(2));
  ASSERT_TRUE(driver.poll());
  EXPECT_EQ(driver.handle().snapshot().public_observations, std::vector<std::string>{"notice 1"});
  EXPECT_EQ(driver.handle().command_in_flight(), std::nullopt);

  // With no step the third tick changes nothing, so an event after it can only be the change kept
  // from the second. It holds notice 2 without notice 1, as delivered notices are not sent again.
  driver.script().set_tick_step(nullptr);  // the pending change alone
  driver.step(milliseconds(100));
  ASSERT_TRUE(driver.script().wait_for_ticks(3));
  ASSERT_TRUE(driver.poll_when_ready());
  EXPECT_EQ(driver.handle().snapshot().public_observations, std::vector<std::string>{"notice 2"});
  driver.step(milliseconds(100));
  ASSERT_TRUE(driver.script().wait_for_ticks(4));
  EXPECT_FALSE(driver.poll());  // published once
  EXPECT_TRUE(driver.close());
}

TEST(WorkerLoop, ACommandEventWaitsBehindAnUntakenTickEvent) {
  WorkerDriver driver;
  driver.script().set_tick_step([](ProfileWorker& worker) {
    worker.snapshot.status_text = "tick";
    worker.published_state_changed = true;
  });
  driver.step(milliseconds(100));
  ASSERT_TRUE(driver.script().wait_for_ticks(1));
  ASSERT_TRUE(driver.event_waiting());
  // Removed before the command is submitted, so that no further tick event can mix with the
  // command's.
  driver.script().set_tick_step(nullptr);
  driver.script().add_command_step([](ProfileWorker& worker, WorkerCommand&, const CommandControl&) {
    worker.snapshot.status_text = "command";
    return Ok<StorageError>();
  });
  ASSERT_EQ(driver.submit(RefreshProfile{}), kSubmitAccepted);
  ASSERT_TRUE(driver.script().wait_for_commands_started(1));
  // Taking the tick event frees the slot for the command's own. The tick does not answer command
  // 1, which stays in flight until that second event is polled.
  ASSERT_TRUE(driver.poll());
  EXPECT_EQ(driver.handle().snapshot().status_text, "tick");
  EXPECT_EQ(driver.handle().command_in_flight(), 1u);
  // The worker sends on its own thread once the slot is free, so the event may need a moment to
  // arrive.
  ASSERT_TRUE(driver.poll_when_ready());
  EXPECT_EQ(driver.handle().snapshot().status_text, "command");
  EXPECT_FALSE(driver.handle().command_in_flight());
  EXPECT_TRUE(driver.close());
}

TEST(WorkerLoop, CommandsLessThanATickApartPostponeTheTick) {
  WorkerDriver driver;
  driver.step(milliseconds(60));
  ASSERT_TRUE(driver.run(RefreshProfile{}));
  driver.step(milliseconds(60));  // 120 ms after start, 60 after the command
  ASSERT_TRUE(driver.run(RefreshProfile{}));
  // 120 ms have passed, more than the 100 that bring a tick elsewhere, but each command starts the
  // wait anew and neither gap was longer than 60.
  EXPECT_EQ(driver.script().ticks(), 0u);
  driver.step(milliseconds(100));
  EXPECT_TRUE(driver.script().wait_for_ticks(1));
  EXPECT_TRUE(driver.close());
}

TEST(WorkerLoop, TheProgressPathOutlivesACommandThatNamesNone) {
  WorkerDriver driver;
  driver.script().add_command_step([](ProfileWorker&, WorkerCommand&, const CommandControl& control) {
    set_command_progress(control, "Creating a verified read-only snapshot of the earlier profile…",
                         std::string("/data/brackenway/import"));
    return Ok<StorageError>();
  });
  ASSERT_TRUE(driver.run(ImportProfileCopy{true}));
  // This command sets no progress at all, so the path in its snapshot is the one the import left
  // behind.
  ASSERT_TRUE(driver.run(RefreshProfile{}));
  ASSERT_EQ(driver.snapshots().size(), 2u);
  EXPECT_EQ(driver.snapshots()[0].progress_path, std::optional<std::string>("/data/brackenway/import"));
  EXPECT_EQ(driver.snapshots()[1].progress_path, std::optional<std::string>("/data/brackenway/import"));
  EXPECT_TRUE(driver.close());
}

TEST(WorkerLoop, AThrowingHandlerStopsTheWorkerOnceAndCloseReportsIt) {
  WorkerDriver driver;
  driver.script().add_command_step([](ProfileWorker&, WorkerCommand&, const CommandControl&) -> StorageStatus {
    // An exception that escapes a thread's function ends the whole process, so the loop has to
    // catch it. It then stops for good: one last poll shows the stopped state, later submits are
    // not delivered, and close returns false.
    throw std::runtime_error("handler fault");
  });
  ASSERT_EQ(driver.submit(RefreshProfile{}), kSubmitAccepted);
  ASSERT_TRUE(driver.poll_when_ready());
  EXPECT_EQ(driver.handle().snapshot().profile_status, kProfileStatusWorkerStopped);
  EXPECT_EQ(driver.handle().snapshot().status_text, kWorkerStoppedText);
  EXPECT_FALSE(driver.handle().command_in_flight());
  EXPECT_FALSE(driver.poll());
  EXPECT_EQ(driver.submit(RefreshProfile{}), kSubmitNotDelivered);
  EXPECT_FALSE(driver.close());
}

TEST(WorkerLoop, CloseReturnsWhileACommandEventWaitsForTheWindow) {
  WorkerDriver driver;
  // Marks the state as changed without changing it, which is enough to fill the slot with an event
  // that the test leaves there.
  driver.script().set_tick_step([](ProfileWorker& worker) { worker.published_state_changed = true; });
  driver.step(milliseconds(100));
  ASSERT_TRUE(driver.script().wait_for_ticks(1));
  ASSERT_TRUE(driver.event_waiting());
  ASSERT_EQ(driver.submit(RefreshProfile{}), kSubmitAccepted);
  // Once the command has started, its event has nowhere to go, so close is called with a send
  // waiting on a slot that will not be emptied.
  ASSERT_TRUE(driver.script().wait_for_commands_started(1));
  EXPECT_TRUE(driver.close());  // the blocked send fails and the loop ends
}

TEST(WorkerLoop, StopReachesALongStoppableCommand) {
  WorkerDriver driver;
  driver.script().add_command_step([&driver](ProfileWorker&, WorkerCommand&,
                                             const CommandControl& control) -> StorageStatus {
    // The gate holds the handler until the test has asked for the stop; without it the check below
    // could run first and the command would succeed.
    driver.script().wait_for_gate();
    // A stop only raises a flag; the handler has to look at it and return Cancelled, which then
    // goes through the failure report like other errors.
    if (is_stop_requested(control)) return storage_error(StorageErrorKind::Cancelled);
    return Ok<StorageError>();
  });
  ASSERT_EQ(driver.submit(MigrateProfile{"/data/brackenway/profile", "/nonce.sqlite3", "/backups", true}), kSubmitAccepted);
  ASSERT_TRUE(driver.script().wait_for_commands_started(1));
  EXPECT_TRUE(driver.handle().request_stop());
  driver.script().open_gate();
  ASSERT_TRUE(driver.poll_when_ready());
  ASSERT_EQ(driver.script().reported_failures().size(), 1u);
  EXPECT_EQ(driver.script().reported_failures()[0].kind, StorageErrorKind::Cancelled);
  EXPECT_TRUE(driver.close());
}

TEST(WorkerLoop, AStopPressedDuringATickCutsItShortAndRunsAtOnceAsTheWorkersOwnStop) {
  WorkerDriver driver;
  // Tells the test that the first tick is under way, so the press lands inside it and not before
  // or after.
  auto in_tick = std::make_shared<std::atomic<bool>>(false);
  auto stops_seen = std::make_shared<std::vector<bool>>();  // per tick, read on the worker thread only
  auto stopped_ticks = std::make_shared<std::atomic<int>>(0);
  driver.script().set_stoppable_tick_step([=](ProfileWorker&, const std::atomic<bool>& stop) {
    // The first tick waits for the stop, as a long cycle would; later ones only read the flag,
    // which shows whether it was lowered again.
    if (stops_seen->empty()) {
      // A cycle between its writes, waiting for the marketplace's pacing.
      in_tick->store(true);
      stops_seen->push_back(wait_raised(stop));
    } else {
      stops_seen->push_back(stop.load());
    }
    if (stops_seen->back()) ++*stopped_ticks;
  });
  auto stops = std::make_shared<std::atomic<int>>(0);
  driver.script().add_command_step(stop_step(stops));
  driver.step(milliseconds(100));
  ASSERT_TRUE(wait_raised(*in_tick));

  // No command is queued: the press reaches the running tick, and the
  // worker stops automatic pricing as soon as the tick returns.
  EXPECT_TRUE(driver.handle().request_automatic_stop());
  EXPECT_FALSE(driver.handle().command_in_flight());
  // Time has not been moved since the press, so this event comes from the stop run straight after
  // the tick and not from another tick falling due.
  ASSERT_TRUE(driver.poll_when_ready());
  EXPECT_EQ(driver.handle().snapshot().status_text, "stopped");
  EXPECT_EQ(stops->load(), 1);
  EXPECT_EQ(stopped_ticks->load(), 1);

  // The next tick runs whole again, and a command goes through as before.
  driver.step(milliseconds(100));
  // The second tick saw the flag lowered: had it stayed raised, the count of stopped ticks below
  // would be 2.
  ASSERT_TRUE(driver.script().wait_for_ticks(2));
  ASSERT_TRUE(driver.run(RefreshProfile{}));
  EXPECT_EQ(stopped_ticks->load(), 1);
  EXPECT_EQ(stops->load(), 1);
  EXPECT_TRUE(driver.close());
}

TEST(WorkerLoop, AStopPressedTwiceWhileIdleStopsOnce) {
  WorkerDriver driver;
  auto stops = std::make_shared<std::atomic<int>>(0);
  driver.script().add_command_step(stop_step(stops));
  EXPECT_TRUE(driver.handle().request_automatic_stop());
  // Accepted like the first press, but it only asks for what is already pending, so a single stop
  // runs.
  EXPECT_TRUE(driver.handle().request_automatic_stop());
  driver.step(milliseconds(100));
  ASSERT_TRUE(driver.poll_when_ready());
  EXPECT_EQ(driver.handle().snapshot().status_text, "stopped");
  driver.step(milliseconds(100));
  // A tick after the stop means the loop has gone round again; a second pending stop would have
  // run and been counted.
  ASSERT_TRUE(driver.script().wait_for_ticks(1));
  EXPECT_EQ(stops->load(), 1);
  EXPECT_FALSE(driver.poll());
  EXPECT_TRUE(driver.close());
}

TEST(WorkerLoop, AStopDuringAnAccountCommandAsksItToStopAndStopsAutomaticPricingAfterIt) {
  WorkerDriver driver;
  auto asked = std::make_shared<std::atomic<bool>>(false);
  // Takes the submitted command and reports whether the stop reached it. The step added after it
  // is for the stop the loop runs by itself, with nothing submitted.
  driver.script().add_command_step([asked](ProfileWorker& worker, WorkerCommand&, const CommandControl& control) {
    // A preparation's step, which checks its stop between requests.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!is_stop_requested(control) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    asked->store(is_stop_requested(control));
    worker.snapshot.status_text = "preparation stopped";
    return Ok<StorageError>();
  });
  auto stops = std::make_shared<std::atomic<int>>(0);
  driver.script().add_command_step(stop_step(stops));
  ASSERT_EQ(driver.submit(Account{account_command::StartPreparation{{"101", "102"}}}), kSubmitAccepted);
  ASSERT_TRUE(driver.script().wait_for_commands_started(1));
  EXPECT_TRUE(driver.handle().request_automatic_stop());
  ASSERT_TRUE(driver.poll_when_ready());
  EXPECT_EQ(driver.handle().snapshot().status_text, "preparation stopped");
  EXPECT_TRUE(asked->load());
  // The second event belongs to the worker's own stop. It comes after the command's answer, so
  // "preparation stopped" is seen before "stopped" replaces it.
  ASSERT_TRUE(driver.poll_when_ready());
  EXPECT_EQ(driver.handle().snapshot().status_text, "stopped");
  EXPECT_EQ(stops->load(), 1);
  EXPECT_TRUE(driver.close());
}

TEST(WorkerLoop, AStopDuringAManualApplyLetsItFinish) {
  WorkerDriver driver;
  // Starts as true so that the false expected later proves the step ran and found no stop, and is
  // not merely the initial value.
  auto asked = std::make_shared<std::atomic<bool>>(true);
  driver.script().add_command_step([&driver, asked](ProfileWorker& worker, WorkerCommand&,
                                                    const CommandControl& control) {
    driver.script().wait_for_gate();
    asked->store(is_stop_requested(control));
    worker.snapshot.status_text = "applied";
    return Ok<StorageError>();
  });
  auto stops = std::make_shared<std::atomic<int>>(0);
  driver.script().add_command_step(stop_step(stops));
  ASSERT_EQ(driver.submit(PricingControl{ApplyReviewedPrice{"rec-1", 4}}), kSubmitAccepted);
  ASSERT_TRUE(driver.script().wait_for_commands_started(1));
  EXPECT_TRUE(driver.handle().request_automatic_stop());
  // Opened after the press, so the apply looks at its control when a stop has already been asked
  // for and still finds none. The price change ends normally, and the stop follows as a separate
  // event.
  driver.script().open_gate();
  ASSERT_TRUE(driver.poll_when_ready());
  EXPECT_EQ(driver.handle().snapshot().status_text, "applied");
  EXPECT_FALSE(asked->load());
  ASSERT_TRUE(driver.poll_when_ready());
  EXPECT_EQ(stops->load(), 1);
  EXPECT_TRUE(driver.close());
}

}  // namespace
}  // namespace bw
