#include "app/worker/worker_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/common/command_progress.h"
#include "app/worker/failure_report.h"
#include "testing/worker_driver/worker_driver.h"

namespace bw {
namespace {

using std::chrono::milliseconds;

// A tick that changes published state and leaves one notice.
DispatchScript::TickStep notice_tick() {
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
  ASSERT_TRUE(driver.script().wait_for_ticks(2));
  EXPECT_FALSE(driver.poll());
  EXPECT_TRUE(driver.close());
}

TEST(WorkerLoop, EachCommandEventCarriesItsSequenceAndTheOwnerView) {
  WorkerDriver driver;
  driver.script().add_command_step([](ProfileWorker& worker, WorkerCommand&, const CommandControl&) {
    OwnerView view = worker.owner_view->copy();
    view.label = "Loaded 2 owned rigs.";
    worker.owner_view->replace(view);
    return Ok<StorageError>();
  });
  ASSERT_TRUE(driver.run(RefreshProfile{}));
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
  driver.step(milliseconds(100));  // the slot is still full
  ASSERT_TRUE(driver.script().wait_for_ticks(2));
  ASSERT_TRUE(driver.poll());
  EXPECT_EQ(driver.handle().snapshot().public_observations, std::vector<std::string>{"notice 1"});
  EXPECT_EQ(driver.handle().command_in_flight(), std::nullopt);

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
  driver.script().set_tick_step(nullptr);
  driver.script().add_command_step([](ProfileWorker& worker, WorkerCommand&, const CommandControl&) {
    worker.snapshot.status_text = "command";
    return Ok<StorageError>();
  });
  ASSERT_EQ(driver.submit(RefreshProfile{}), kSubmitAccepted);
  ASSERT_TRUE(driver.script().wait_for_commands_started(1));
  ASSERT_TRUE(driver.poll());
  EXPECT_EQ(driver.handle().snapshot().status_text, "tick");
  EXPECT_EQ(driver.handle().command_in_flight(), 1u);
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
  ASSERT_TRUE(driver.run(RefreshProfile{}));
  ASSERT_EQ(driver.snapshots().size(), 2u);
  EXPECT_EQ(driver.snapshots()[0].progress_path, std::optional<std::string>("/data/brackenway/import"));
  EXPECT_EQ(driver.snapshots()[1].progress_path, std::optional<std::string>("/data/brackenway/import"));
  EXPECT_TRUE(driver.close());
}

TEST(WorkerLoop, AThrowingHandlerStopsTheWorkerOnceAndCloseReportsIt) {
  WorkerDriver driver;
  driver.script().add_command_step([](ProfileWorker&, WorkerCommand&, const CommandControl&) -> StorageStatus {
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
  driver.script().set_tick_step([](ProfileWorker& worker) { worker.published_state_changed = true; });
  driver.step(milliseconds(100));
  ASSERT_TRUE(driver.script().wait_for_ticks(1));
  ASSERT_TRUE(driver.event_waiting());
  ASSERT_EQ(driver.submit(RefreshProfile{}), kSubmitAccepted);
  ASSERT_TRUE(driver.script().wait_for_commands_started(1));
  EXPECT_TRUE(driver.close());  // the blocked send fails and the loop ends
}

TEST(WorkerLoop, StopReachesALongStoppableCommand) {
  WorkerDriver driver;
  driver.script().add_command_step([&driver](ProfileWorker&, WorkerCommand&,
                                             const CommandControl& control) -> StorageStatus {
    driver.script().wait_for_gate();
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

}  // namespace
}  // namespace bw
