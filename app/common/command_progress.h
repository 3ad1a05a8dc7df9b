#pragma once
// A submitted command's control (its progress, stop and cancel cells) and
// the only accesses to it. The progress path is empty when the step names
// none.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace bw {

// The control of one submitted command, shared by the UI thread and the
// worker.
struct CommandProgress {
  std::string text;
  std::string detail;  // a folder path
};
struct CommandControl {
  std::shared_ptr<std::atomic<bool>> stop_requested;
  std::shared_ptr<std::pair<std::mutex, CommandProgress>> progress;
  std::shared_ptr<std::pair<std::mutex, std::shared_ptr<std::atomic<bool>>>> cancel;
};
CommandControl new_command_control();

CommandProgress read_command_progress(const CommandControl& control);
void set_command_progress(const CommandControl& control, std::string text, std::optional<std::string> path);

// Lets a running network operation be cancelled by a stop request; the
// operation clears it again when it ends.
void register_cancel_flag(const CommandControl& control, std::shared_ptr<std::atomic<bool>> flag);

bool is_stop_requested(const CommandControl& control);

}  // namespace bw
