#include "app/common/command_progress.h"

#include <mutex>
#include <utility>

namespace bw {

CommandControl new_command_control() {
  CommandControl control;
  control.stop_requested = std::make_shared<std::atomic<bool>>(false);
  control.progress = std::make_shared<std::pair<std::mutex, CommandProgress>>();
  control.cancel = std::make_shared<std::pair<std::mutex, std::shared_ptr<std::atomic<bool>>>>();
  return control;
}

CommandProgress read_command_progress(const CommandControl& control) {
  if (!control.progress) return {};
  std::lock_guard lock(control.progress->first);
  return control.progress->second;
}

void set_command_progress(const CommandControl& control, std::string text, std::optional<std::string> path) {
  if (!control.progress) return;
  CommandProgress next{std::move(text), path ? std::move(*path) : std::string()};
  std::lock_guard lock(control.progress->first);
  std::swap(control.progress->second, next);
}

bool is_stop_requested(const CommandControl& control) {
  return control.stop_requested && control.stop_requested->load();
}

namespace {

thread_local const CommandControl* running_command = nullptr;
// The line the command showed before the wait, shown again after it.
thread_local std::string text_before_wait;
// What the waits are for; empty for a plain wait.
thread_local std::string wait_purpose;

}  // namespace

RunningCommand::RunningCommand(const CommandControl& control) : previous_(running_command) {
  running_command = &control;
}

RunningCommand::~RunningCommand() { running_command = previous_; }

void announce_pacing_wait(std::uint64_t seconds) {
  if (running_command == nullptr || !running_command->progress) return;
  std::lock_guard lock(running_command->progress->first);
  CommandProgress& progress = running_command->progress->second;
  if (seconds == 0) {
    if (progress.wait_seconds != 0) progress.text = std::move(text_before_wait);
    text_before_wait.clear();
  } else {
    if (progress.wait_seconds == 0) text_before_wait = progress.text;
    progress.text = wait_purpose.empty() ? std::string(kPlainPacingWaitText) : wait_purpose;
  }
  progress.wait_seconds = seconds;
}

PacingWaitPurpose::PacingWaitPurpose(std::string text) : previous_(std::exchange(wait_purpose, std::move(text))) {}

PacingWaitPurpose::~PacingWaitPurpose() { wait_purpose = std::move(previous_); }

}  // namespace bw
