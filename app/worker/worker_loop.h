#pragma once
// The profile worker thread's body: one command at a time, and after every
// full 100 ms without a command the periodic account tick.

#include <atomic>
#include <chrono>
#include <memory>

#include "app/worker/profile_worker.h"
#include "app/worker/worker_messages.h"

namespace bw {

inline constexpr std::chrono::nanoseconds kWorkerIdleTick = std::chrono::milliseconds(100);

struct WorkerLoopParts {
  ProfileWorker worker;
  std::unique_ptr<WorkerDispatch> dispatch;
  const Clock* clock = nullptr;
  CommandChannel::Receiver commands;
  EventChannel::Sender events;
  std::shared_ptr<std::atomic<bool>> shutdown;
  // See WorkerEnds; either may be absent, and then Stop waits its turn as
  // a command.
  std::shared_ptr<std::atomic<bool>> automatic_stop;
  std::shared_ptr<std::atomic<bool>> tick_stop;
};

// An automatic-pricing Stop the window raised is run as the worker's own
// StopAutomaticPricing after the command or tick in progress; the tick
// runs with `tick_stop`, so a cycle it steps stops at its next check.
//
// Returns when the command channel closed, when a command's event found
// the event channel closed, or when a wait passed with shutdown requested.
// An exception from the dispatcher leaves it; the thread's top catches it.
void run_profile_worker_loop(WorkerLoopParts parts);

}  // namespace bw
