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

void register_cancel_flag(const CommandControl& control, std::shared_ptr<std::atomic<bool>> flag) {
  if (!control.cancel) return;
  std::lock_guard lock(control.cancel->first);
  std::swap(control.cancel->second, flag);
}

bool is_stop_requested(const CommandControl& control) {
  return control.stop_requested && control.stop_requested->load();
}

}  // namespace bw
