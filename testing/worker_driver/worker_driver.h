#pragma once
// Stands in for the window: drives the worker only through the facade, as
// the window's pump does (submit, poll, stop, close), and steps the
// worker's clock. Every wait is bounded and wakes on the event channel,
// never on a timer.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/interfaces/worker_facade.h"
#include "testing/fake_clock.h"
#include "testing/worker_driver/detached_worker.h"
#include "testing/worker_driver/scripted_dispatch.h"

namespace bw {

class WorkerDriver {
 public:
  // A worker running `dispatch` (a scripted one when none is given).
  explicit WorkerDriver(std::string profile_folder = "/data/brackenway/profile",
                        std::unique_ptr<WorkerDispatch> dispatch = nullptr);
  ~WorkerDriver();
  WorkerDriver(const WorkerDriver&) = delete;
  WorkerDriver& operator=(const WorkerDriver&) = delete;

  std::uint8_t submit(WorkerCommand command) { return worker_->submit(std::move(command)); }
  // One poll; a replaced snapshot is recorded.
  bool poll();
  // Polls once an event waits (or the worker stopped); false when nothing
  // arrived within `bound` or the poll replaced nothing.
  bool poll_when_ready(std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Submits, then polls until the command's event arrived.
  bool run(WorkerCommand command, std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Steps the clock once the worker waits on it, so the step counts against
  // the deadline of that wait.
  void step(std::chrono::nanoseconds by) {
    clock_.wait_for_waiter();
    clock_.advance_monotonic(by);
  }
  // Waits until the worker has sent the event of the command in flight or a
  // tick event (it then waits in the slot).
  bool event_waiting(std::chrono::milliseconds bound = std::chrono::seconds(10));
  bool close();

  ProfileWorkerFacade& handle() { return *worker_; }
  DispatchScript& script() { return *script_; }
  testing::FakeClock& clock() { return clock_; }
  const std::vector<WorkerSnapshot>& snapshots() const { return snapshots_; }

 private:
  testing::FakeClock clock_;
  std::shared_ptr<DispatchScript> script_ = std::make_shared<DispatchScript>();
  std::unique_ptr<ProfileWorkerFacade> worker_;
  std::vector<WorkerSnapshot> snapshots_;
  bool closed_ = false;
};

}  // namespace bw
