/*
 * Drives the window's end of the worker link on one thread, with the test standing in for the
 * worker: it takes the queued command and sends an event back by hand. An accepted submit gives
 * the command the next sequence number and keeps the handle busy until poll takes the event
 * carrying that number. Poll also puts a fitting event's snapshot into the handle, where the tests
 * read the outcome. Refusals are told apart by the code submit returns.
 */
#include "app/interfaces/worker_facade.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "app/common/command_progress.h"
#include "app/tests/common/command_progress_support.h"
#include "core/util/secret_bytes.h"
#include "testing/worker_driver/worker_driver.h"
#include "testing/wipe_counter.h"

namespace bw {
namespace {

constexpr const char* kFacadeProfile = "/data/brackenway/profile";

class WorkerFacade : public ::testing::Test {
 protected:
  testing::FakeClock clock;
  DetachedHandle d = make_detached_handle(kFacadeProfile, clock);

  // What the worker would do: take the command and answer it.
  QueuedCommand take_command() {
    // Does not wait, so a test submits first; taking the command out empties the slot for the next
    // one.
    auto got = d.commands.try_receive();
    EXPECT_TRUE(got.value);
    return std::move(*got.value);
  }
  void send_event(std::uint64_t sequence, std::string text) {
    WorkerEvent event{empty_worker_snapshot(), sequence};
    event.snapshot.status_text = std::move(text);
    // The event slot must be empty here. An ASSERT in a helper returns from the helper alone, so
    // the calling test runs on after a failure.
    ASSERT_EQ(d.events.try_send(event), SendOutcome::Accepted);
  }
};

TEST_F(WorkerFacade, SequenceNumbersStartAtOneAndRefusalsConsumeNone) {
  EXPECT_EQ(d.handle->submit(RefreshProfile{}), kSubmitAccepted);
  EXPECT_EQ(take_command().sequence, 1u);
  // Busy until the event is polled, even once the worker answered.
  send_event(1, "done");
  EXPECT_EQ(d.handle->submit(RefreshProfile{}), kSubmitBusy);
  EXPECT_TRUE(d.handle->poll());
  // Accepted as 1, then busy, then a refused path, then accepted again: the last one gets 2, since
  // neither refusal used up a number.
  EXPECT_EQ(d.handle->submit(OpenProfile{"/elsewhere"}), kSubmitPathRefused);
  EXPECT_EQ(d.handle->submit(RefreshProfile{}), kSubmitAccepted);
  EXPECT_EQ(take_command().sequence, 2u);
}

TEST_F(WorkerFacade, ExhaustedSequenceNumbersRefuseWithTwo) {
  // One past the largest value would wrap to 0, the number a tick event carries, so submit refuses
  // instead.
  d.handle->set_last_sequence(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(d.handle->submit(RefreshProfile{}), kSubmitExhausted);
  EXPECT_FALSE(d.handle->command_in_flight());
}

TEST_F(WorkerFacade, AFullCommandSlotIsNotDelivered) {
  QueuedCommand stray{CloseProfile{}, 99, new_command_control()};
  // Put in past submit, the stray command fills the slot while the handle knows of none in flight.
  // The next submit therefore gets beyond the busy answer and meets the full slot.
  ASSERT_EQ(d.handle->held_commands().try_send(stray), SendOutcome::Accepted);
  EXPECT_EQ(d.handle->submit(RefreshProfile{}), kSubmitNotDelivered);
  EXPECT_EQ(d.handle->last_sequence(), 0u);
}

TEST_F(WorkerFacade, StaleEventsAreDroppedAndTickEventsLeaveTheCommandInFlight) {
  ASSERT_EQ(d.handle->submit(RefreshProfile{}), kSubmitAccepted);
  take_command();
  // 7 is neither the awaited 1 nor the 0 of a tick, so poll drops the event and leaves the
  // snapshot alone.
  send_event(7, "stale");
  EXPECT_FALSE(d.handle->poll());
  EXPECT_EQ(d.handle->command_in_flight(), 1u);
  EXPECT_NE(d.handle->snapshot().status_text, "stale");

  send_event(0, "tick");
  EXPECT_TRUE(d.handle->poll());
  EXPECT_EQ(d.handle->snapshot().status_text, "tick");
  EXPECT_EQ(d.handle->command_in_flight(), 1u);

  send_event(1, "answer");
  EXPECT_TRUE(d.handle->poll());
  EXPECT_EQ(d.handle->snapshot().status_text, "answer");
  EXPECT_FALSE(d.handle->command_in_flight());
  EXPECT_FALSE(d.handle->poll());  // nothing waiting
}

// Folder commands must name the handle's own folder, compared with extra separators ignored but
// letter case kept. A credential file is measured against that folder's parent by whole path
// parts: /data/brackenwayx/c.json shares the leading characters of /data/brackenway and is still
// refused.
TEST_F(WorkerFacade, PathRules) {
  struct Case {
    const char* name;
    WorkerCommand command;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {"same folder", OpenProfile{kFacadeProfile}, kSubmitAccepted},
      {"trailing separator", CreateProfile{"/data/brackenway/profile/"}, kSubmitAccepted},
      {"repeated separator", RecoverInitialization{"/data//brackenway/profile"}, kSubmitAccepted},
      {"letter case", OpenProfile{"/data/brackenway/Profile"}, kSubmitPathRefused},
      {"sibling", RecoverCredentialSelection{"/data/brackenway/other"}, kSubmitPathRefused},
      {"inside the folder", MigrateProfile{"/data/brackenway/profile/x", "/a", "/b", true}, kSubmitPathRefused},
      {"recovery elsewhere", RecoverMigration{"/data/brackenway", "/a", "/b", true, "/c"}, kSubmitPathRefused},
      {"credential file beside the folder", SelectCredentialFile{"/data/brackenway/creds.json", 1, false},
       kSubmitAccepted},
      {"credential file inside the folder", SelectCredentialFile{"/data/brackenway/profile/c.json", 1, false},
       kSubmitAccepted},
      {"credential file outside the parent", SelectCredentialFile{"/data/creds.json", 1, false}, kSubmitPathRefused},
      {"the parent itself", SelectCredentialFile{"/data/brackenway", 1, false}, kSubmitPathRefused},
      {"credential file by prefix only", SelectCredentialFile{"/data/brackenwayx/c.json", 1, false},
       kSubmitPathRefused},
      {"no rule", ImportProfileCopy{true}, kSubmitAccepted},
  };
  for (const Case& c : cases) {
    // An accepted command leaves its handle busy, so on a shared handle the second case would
    // already read kSubmitBusy.
    DetachedHandle fresh = make_detached_handle(kFacadeProfile, clock);
    EXPECT_EQ(fresh.handle->submit(c.command), c.expected) << c.name;
  }
}

TEST_F(WorkerFacade, StopOnlyOnceAndOnlyForStoppableCommands) {
  ASSERT_EQ(d.handle->submit(RefreshProfile{}), kSubmitAccepted);
  EXPECT_FALSE(d.handle->can_request_stop());
  EXPECT_FALSE(d.handle->request_stop());
  EXPECT_FALSE(is_stop_requested(take_command().control));
  send_event(1, "done");
  ASSERT_TRUE(d.handle->poll());

  ASSERT_EQ(d.handle->submit(ImportProfileCopy{true}), kSubmitAccepted);
  QueuedCommand queued = take_command();
  auto network_cancel = std::make_shared<std::atomic<bool>>(false);
  // Stands for a network request under way: the stop has to raise this registered flag as well as
  // the one in the control.
  register_cancel_flag(queued.control, network_cancel);
  set_command_progress(queued.control, "Copying…", std::string("/data/brackenway/import"));
  EXPECT_TRUE(d.handle->can_request_stop());
  EXPECT_TRUE(d.handle->request_stop());
  EXPECT_TRUE(is_stop_requested(queued.control));  // the worker's cells are the same
  EXPECT_TRUE(network_cancel->load());
  EXPECT_FALSE(d.handle->request_stop());

  // The stop text takes the place of the copying text, while the detail, here the import folder,
  // is kept.
  const CommandProgress progress = d.handle->progress();
  EXPECT_EQ(progress.text, kStopRequestedText);
  EXPECT_EQ(progress.detail, "/data/brackenway/import");
}

TEST_F(WorkerFacade, TheWorkerStoppedStateIsReportedOnce) {
  // A closed event channel tells the handle that the worker is gone. The first poll turns that
  // into a snapshot; the next has nothing new to report.
  d.events.close();
  EXPECT_TRUE(d.handle->poll());
  EXPECT_EQ(d.handle->snapshot().profile_status, kProfileStatusWorkerStopped);
  EXPECT_EQ(d.handle->snapshot().status_text, kWorkerStoppedText);
  EXPECT_FALSE(d.handle->poll());
  EXPECT_EQ(d.handle->submit(RefreshProfile{}), kSubmitNotDelivered);
}

TEST_F(WorkerFacade, RefusedCredentialsAreWipedOnTheWindowThread) {
  ASSERT_EQ(d.handle->submit(RefreshProfile{}), kSubmitAccepted);
  const std::size_t before = wiped_bytes_for_testing();
  const std::string secret(64, 's');
  EXPECT_EQ(d.handle->submit(SaveCredentials{SecretText(std::string(32, 'k')), SecretText(secret), 1}),
            kSubmitBusy);
  // The refused command is a temporary, gone by the end of the statement above, so its wipe is
  // already counted. At least 64 bytes are expected, not exactly 64, because the key text may add
  // its own.
  EXPECT_GE(wiped_bytes_for_testing() - before, secret.size());
}

}  // namespace
}  // namespace bw
