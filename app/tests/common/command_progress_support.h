#pragma once
// A flag put in a command's cancel cell, as an operation that can be cut
// short by the owner's stop would put one there.

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "app/common/command_control.h"

namespace bw {

inline void register_cancel_flag(const CommandControl& control, std::shared_ptr<std::atomic<bool>> flag) {
  if (!control.cancel) return;
  std::lock_guard lock(control.cancel->first);
  std::swap(control.cancel->second, flag);
}

}  // namespace bw
