/*
 * Passes scripted steps from the test thread to the worker thread and counts back what ran. The
 * dispatch copies a step out under the script's lock and runs it after the lock is released, so a
 * step may itself call the script, for instance to wait at the gate. Counter changes wake the
 * bounded waits.
 */
#include "testing/worker_driver/scripted_dispatch.h"

#include <utility>

namespace bw {

void DispatchScript::add_command_step(CommandStep step) {
  std::lock_guard lock(mutex_);
  steps_.push_back(std::move(step));
}

void DispatchScript::set_tick_step(TickStep step) {
  std::lock_guard lock(mutex_);
  tick_ = std::move(step);
}

void DispatchScript::set_stoppable_tick_step(StoppableTickStep step) {
  std::lock_guard lock(mutex_);
  stoppable_tick_ = std::move(step);
}

void DispatchScript::open_gate() {
  {
    std::lock_guard lock(mutex_);
    // Nothing closes the gate again, so later steps that wait for it pass straight through.
    gate_open_ = true;
  }
  changed_.notify_all();
}

// Has no time limit: a step waiting here holds the worker until open_gate() is called.
void DispatchScript::wait_for_gate() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return gate_open_; });
}

bool DispatchScript::wait_for_ticks(std::size_t count, std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return ticks_ >= count; });
}

bool DispatchScript::wait_for_commands_started(std::size_t count, std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return commands_started_ >= count; });
}

std::size_t DispatchScript::ticks() const {
  std::lock_guard lock(mutex_);
  return ticks_;
}

std::vector<StorageError> DispatchScript::reported_failures() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

DispatchScript::CommandStep DispatchScript::next_command_step() {
  CommandStep step;
  {
    std::lock_guard lock(mutex_);
    // Counts commands without a step too, and before the step runs. With two steps and three
    // commands the count reaches 3, and the third gets an empty function, which the dispatch
    // answers with success.
    ++commands_started_;
    if (next_step_ < steps_.size()) step = steps_[next_step_++];
  }
  changed_.notify_all();
  return step;
}

DispatchScript::TickStep DispatchScript::tick_step() {
  std::lock_guard lock(mutex_);
  return tick_;
}

DispatchScript::StoppableTickStep DispatchScript::stoppable_tick_step() {
  std::lock_guard lock(mutex_);
  return stoppable_tick_;
}

void DispatchScript::note_failure(const StorageError& failure) {
  std::lock_guard lock(mutex_);
  failures_.push_back(failure);
}

void DispatchScript::note_tick() {
  {
    std::lock_guard lock(mutex_);
    ++ticks_;
  }
  changed_.notify_all();
}

StorageStatus ScriptedDispatch::handle_worker_command(ProfileWorker& worker, WorkerCommand& command,
                                                      const CommandControl& control, const std::atomic<bool>&) {
  DispatchScript::CommandStep step = script_->next_command_step();
  if (!step) return Ok<StorageError>();
  return step(worker, command, control);
}

void ScriptedDispatch::report_command_failure(ProfileWorker& worker, const StorageError& failure) {
  script_->note_failure(failure);
  worker.snapshot.status_text = "failed";
}

void ScriptedDispatch::run_account_tick(ProfileWorker& worker, const std::atomic<bool>& stop,
                                        std::chrono::nanoseconds) {
  // Both kinds of step can be set; the stoppable one runs first.
  if (DispatchScript::StoppableTickStep step = script_->stoppable_tick_step()) step(worker, stop);
  if (DispatchScript::TickStep step = script_->tick_step()) step(worker);
  // Counted last, so wait_for_ticks(1) returns only after the first tick's steps have finished.
  script_->note_tick();
}

}  // namespace bw
