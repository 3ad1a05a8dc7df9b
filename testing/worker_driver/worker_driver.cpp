/*
 * Spawns a worker on a fake clock and turns its asynchronous events into calls a test can wait
 * for. run() submits a command and polls until it is no longer in flight, recording replaced
 * snapshots on the way.
 */
#include "testing/worker_driver/worker_driver.h"

#include <cstdlib>
#include <utility>

#include "app/worker/service_key.h"
#include "app/worker/worker_spawn.h"

namespace bw {
namespace {

// The test service key (testing/test_keys.h) in standard base64.
constexpr const char* kTestServiceKeyBase64 = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

}  // namespace

WorkerDriver::WorkerDriver(std::string profile_folder, std::unique_ptr<WorkerDispatch> dispatch) {
  WorkerStart start;
  start.profile_folder = std::move(profile_folder);
  start.nonce_store_path = "/data/brackenway/authority/provider-nonce.sqlite3";
  // With a dispatch of the test's own, script() is connected to nothing and its steps never run.
  start.dispatch = dispatch ? std::move(dispatch) : std::make_unique<ScriptedDispatch>(script_);
  // The worker keeps this pointer; `clock_` is declared before `worker_` and so is destroyed after
  // it.
  start.clock = &clock_;
  start.service_keys = build_service_key_set(kTestServiceKeyBase64).value();
  auto spawned = spawn_profile_worker(std::move(start));
  if (!spawned) std::abort();
  worker_ = std::move(*spawned);
}

WorkerDriver::~WorkerDriver() {
  if (!closed_) {
    script_->open_gate();  // a step still waiting must not hold the join
    close();
  }
}

bool WorkerDriver::poll() {
  if (!worker_->poll()) return false;
  snapshots_.push_back(worker_->snapshot());
  return true;
}

bool WorkerDriver::event_waiting(std::chrono::milliseconds bound) { return worker_->wait_for_event(bound); }

bool WorkerDriver::poll_when_ready(std::chrono::milliseconds bound) {
  if (!event_waiting(bound)) return false;
  return poll();
}

bool WorkerDriver::run(WorkerCommand command, std::chrono::milliseconds bound) {
  if (submit(std::move(command)) != kSubmitAccepted) return false;
  const std::uint64_t sequence = worker_->last_sequence();
  const auto until = std::chrono::steady_clock::now() + bound;
  // A tick event can end a wait as well, so one event is not proof that the command finished.
  while (worker_->command_in_flight() == sequence) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    // The cast truncates: 0.4 ms left would become a zero wait and spin, hence the extra
    // millisecond.
    event_waiting(std::chrono::duration_cast<std::chrono::milliseconds>(until - now) + std::chrono::milliseconds(1));
    poll();
  }
  return true;
}

bool WorkerDriver::close() {
  // Set first, so the destructor does not close again even if this close reports false. The gate
  // is left alone here: open it first if a step still waits.
  closed_ = true;
  return worker_->close();
}

}  // namespace bw
