#include "testing/worker_driver/worker_driver.h"

#include <cstdlib>
#include <utility>

#include "app/interfaces/placeholder_views.h"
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
  start.dispatch = dispatch ? std::move(dispatch) : std::make_unique<ScriptedDispatch>(script_);
  start.clock = &clock_;
  start.service_keys = build_service_key_set(kTestServiceKeyBase64).value();
  auto spawned = spawn_profile_worker(std::move(start));
  if (!spawned) std::abort();
  handle_ = std::move(*spawned);
}

WorkerDriver::~WorkerDriver() {
  if (!closed_) {
    script_->open_gate();  // a step still waiting must not hold the join
    close();
  }
}

bool WorkerDriver::poll() {
  if (!poll_worker_events(handle_)) return false;
  snapshots_.push_back(handle_.snapshot);
  return true;
}

bool WorkerDriver::event_waiting(std::chrono::milliseconds bound) { return handle_.events.wait_ready_for(bound); }

bool WorkerDriver::poll_when_ready(std::chrono::milliseconds bound) {
  if (!event_waiting(bound)) return false;
  return poll();
}

bool WorkerDriver::run(WorkerCommand command, std::chrono::milliseconds bound) {
  if (submit(std::move(command)) != kSubmitAccepted) return false;
  const std::uint64_t sequence = handle_.last_sequence;
  const auto until = std::chrono::steady_clock::now() + bound;
  while (handle_.in_flight == sequence) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    event_waiting(std::chrono::duration_cast<std::chrono::milliseconds>(until - now) + std::chrono::milliseconds(1));
    poll();
  }
  return true;
}

bool WorkerDriver::close() {
  closed_ = true;
  return close_profile_worker(handle_);
}

DetachedHandle make_detached_handle(std::string profile_folder, const WorkerClock& clock) {
  DetachedHandle d;
  auto [command_sender, command_receiver] = CommandChannel::make(kWorkerChannelSlots);
  auto [event_sender, event_receiver] = EventChannel::make(kWorkerChannelSlots);
  d.handle.snapshot = empty_worker_snapshot();
  d.handle.events = std::move(event_receiver);
  d.handle.commands = std::move(command_sender);
  d.handle.profile_folder = std::move(profile_folder);
  d.handle.control = new_command_control();
  d.handle.shared_status = std::make_shared<SharedStatusCell>(build_no_profile_account_view());
  d.handle.shutdown = std::make_shared<std::atomic<bool>>(false);
  d.handle.ended_abnormally = std::make_shared<std::atomic<bool>>(false);
  d.handle.clock = &clock;
  d.commands = std::move(command_receiver);
  d.events = std::move(event_sender);
  return d;
}

}  // namespace bw
