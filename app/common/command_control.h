#pragma once
// The control of one submitted command, shared by the window thread and the
// worker: the stop request, the progress line and the cancel cell.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/interfaces/command_progress_line.h"

namespace bw {

struct CommandControl {
  std::shared_ptr<std::atomic<bool>> stop_requested;
  std::shared_ptr<std::pair<std::mutex, CommandProgress>> progress;
  std::shared_ptr<std::pair<std::mutex, std::shared_ptr<std::atomic<bool>>>> cancel;
};
CommandControl new_command_control();

}  // namespace bw
