// How a run ends after the window closed: the worker is closed first, and a
// worker thread that ended by a crash fails the run with its own sentence,
// whatever the event loop answered.
#include "desktop/startup/run_outcome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/worker/service_key.h"
#include "app/interfaces/worker_facade.h"
#include "app/worker/worker_spawn.h"
#include "testing/worker_driver/scripted_dispatch.h"

namespace bw {
namespace {

// The test service key (testing/test_keys.h) in standard base64.
constexpr const char* kTestServiceKeyBase64 = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
constexpr const char* kCrashLine = "Error: \"Native profile worker stopped unexpectedly\"\n";

// What exit_code_after_run wrote, with its code.
struct Ending {
  int code = -1;
  std::string errors;
};

Ending end_run(int loop_code, bool worker_ended_normally) {
  std::FILE* errors = std::tmpfile();
  Ending ending;
  ending.code = exit_code_after_run(loop_code, worker_ended_normally, errors);
  std::rewind(errors);
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, errors) != nullptr) ending.errors += buffer;
  std::fclose(errors);
  return ending;
}

std::unique_ptr<ProfileWorkerFacade> spawn_scripted(std::shared_ptr<DispatchScript> script) {
  WorkerStart start;
  start.profile_folder = "/data/brackenway/profile";
  start.nonce_store_path = "/data/brackenway/authority/provider-nonce.sqlite3";
  start.dispatch = std::make_unique<ScriptedDispatch>(std::move(script));
  start.service_keys = build_service_key_set(kTestServiceKeyBase64).value();
  auto spawned = spawn_profile_worker(std::move(start));
  EXPECT_TRUE(spawned);
  return std::move(*spawned);
}

TEST(RunOutcome, ExitCodeAndErrorLineByLoopAndWorker) {
  struct Case {
    int loop_code;
    bool worker_ended_normally;
    int code;
    const char* errors;
  };
  const Case cases[] = {
      {0, true, 0, ""},
      {3, true, 1, "Error: \"The window's event loop ended with code 3\"\n"},
      // The crash outranks the loop's own answer, good or bad.
      {0, false, 1, kCrashLine},
      {3, false, 1, kCrashLine},
  };
  for (const Case& c : cases) {
    const Ending ending = end_run(c.loop_code, c.worker_ended_normally);
    EXPECT_EQ(ending.code, c.code) << c.loop_code << " " << c.worker_ended_normally;
    EXPECT_EQ(ending.errors, c.errors) << c.loop_code << " " << c.worker_ended_normally;
  }
}

TEST(RunOutcome, WorkerThreadThatCrashedFailsTheRunAndEmptiesTheCell) {
  auto script = std::make_shared<DispatchScript>();
  script->add_command_step([](ProfileWorker&, WorkerCommand&, const CommandControl&) -> StorageStatus {
    throw std::runtime_error("a fault inside a command");
  });
  WorkerCell worker(spawn_scripted(script));
  {
    WorkerCell::Borrow borrow = worker.borrow();
    ProfileWorkerFacade& handle = *borrow.worker();
    ASSERT_EQ(handle.submit(RefreshProfile{}), kSubmitAccepted);
    // The thread unwinds and closes its end of the event channel, which the
    // pump's poll reports once as the stopped worker.
    for (int wait = 0; wait < 100 && handle.snapshot().profile_status != kProfileStatusWorkerStopped; ++wait) {
      handle.wait_for_event(std::chrono::milliseconds(100));
      handle.poll();
    }
    ASSERT_EQ(handle.snapshot().profile_status, kProfileStatusWorkerStopped);
    EXPECT_EQ(handle.snapshot().status_text, kWorkerStoppedText);
  }
  EXPECT_FALSE(close_worker_in(worker));
  EXPECT_EQ(worker.borrow().worker(), nullptr);
  // Closing again finds no worker: nothing more to report.
  EXPECT_TRUE(close_worker_in(worker));
}

TEST(RunOutcome, WorkerThatEndsNormallyOrNoWorkerEndsTheRunCleanly) {
  WorkerCell worker(spawn_scripted(std::make_shared<DispatchScript>()));
  EXPECT_TRUE(close_worker_in(worker));
  WorkerCell none;
  EXPECT_TRUE(close_worker_in(none));
}

}  // namespace
}  // namespace bw
