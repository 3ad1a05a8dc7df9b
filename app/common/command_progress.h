#pragma once
// The only accesses to a command's progress cell and its stop and cancel
// cells. The progress path is empty when the step names none.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "app/common/command_control.h"

namespace bw {

CommandProgress read_command_progress(const CommandControl& control);
void set_command_progress(const CommandControl& control, std::string text, std::optional<std::string> path);

// Lets a running network operation be cancelled by a stop request; the
// operation clears it again when it ends.
void register_cancel_flag(const CommandControl& control, std::shared_ptr<std::atomic<bool>> flag);

bool is_stop_requested(const CommandControl& control);

}  // namespace bw
