#pragma once
// A dispatcher whose commands and tick the test scripts. The test keeps a
// handle on the script; the worker thread runs it. Every member of the
// script is read and written under its lock.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/worker/profile_worker.h"

namespace bw {

struct DispatchScript {
  using CommandStep = std::function<StorageStatus(ProfileWorker&, WorkerCommand&, const CommandControl&)>;
  using TickStep = std::function<void(ProfileWorker&)>;
  // A tick step that reads the flag the loop hands the tick to stop it.
  using StoppableTickStep = std::function<void(ProfileWorker&, const std::atomic<bool>& stop)>;

  // Steps run in order, one per command; a command without a step succeeds.
  void add_command_step(CommandStep step);
  // Runs on every tick (nothing by default).
  void set_tick_step(TickStep step);
  void set_stoppable_tick_step(StoppableTickStep step);

  // A command's step may wait for the test to open the gate.
  void open_gate();
  void wait_for_gate();

  // Waits up to `bound` of real time; false when the count was not reached.
  bool wait_for_ticks(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10));
  bool wait_for_commands_started(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10));
  std::size_t ticks() const;
  std::vector<StorageError> reported_failures() const;

  // Used by the dispatch on the worker thread.
  CommandStep next_command_step();
  TickStep tick_step();
  StoppableTickStep stoppable_tick_step();
  void note_failure(const StorageError& failure);
  void note_tick();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CommandStep> steps_;
  std::size_t next_step_ = 0;
  std::size_t commands_started_ = 0;
  TickStep tick_;
  StoppableTickStep stoppable_tick_;
  std::size_t ticks_ = 0;
  bool gate_open_ = false;
  std::vector<StorageError> failures_;
};

class ScriptedDispatch final : public WorkerDispatch {
 public:
  explicit ScriptedDispatch(std::shared_ptr<DispatchScript> script) : script_(std::move(script)) {}
  StorageStatus handle_worker_command(ProfileWorker& worker, WorkerCommand& command, const CommandControl& control,
                                      const std::atomic<bool>& shutdown) override;
  void report_command_failure(ProfileWorker& worker, const StorageError& failure) override;
  void run_account_tick(ProfileWorker& worker, const std::atomic<bool>& shutdown,
                        std::chrono::nanoseconds now) override;

 private:
  std::shared_ptr<DispatchScript> script_;
};

}  // namespace bw
