#pragma once
// The seam through which the loop runs commands on the profile worker's
// state, reports their failures and runs the periodic account tick. The
// application passes the real dispatcher; tests pass their own.

#include <atomic>
#include <chrono>

#include "app/common/clock_readings.h"
#include "app/common/command_control.h"
#include "app/common/command_progress.h"
#include "app/interfaces/worker_commands.h"
#include "app/worker_state/profile_worker_state.h"
#include "core/util/clock.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class WorkerDispatch {
 public:
  virtual ~WorkerDispatch() = default;
  // Runs one command; success or the failure the loop reports.
  virtual StorageStatus handle_worker_command(ProfileWorker& worker, WorkerCommand& command,
                                              const CommandControl& control,
                                              const std::atomic<bool>& shutdown) = 0;
  // Turns a failure into the held snapshot's status and text.
  virtual void report_command_failure(ProfileWorker& worker, const StorageError& failure) = 0;
  // The periodic account tick, `now` on the worker's monotonic clock.
  virtual void run_account_tick(ProfileWorker& worker, const std::atomic<bool>& shutdown,
                                std::chrono::nanoseconds now) = 0;
};

}  // namespace bw
