#pragma once
// The stop request of a running marketplace read: one atomic boolean in the
// command's control, raised once from another thread and never cleared here.
// A stale read lets at most one more call start.

#include <atomic>

namespace bw {

using CancelFlag = std::atomic<bool>;

inline void raise_cancel_flag(CancelFlag& flag) { flag.store(true, std::memory_order_release); }
inline bool is_cancel_raised(const CancelFlag& flag) {
  return flag.load(std::memory_order_acquire);
}

}  // namespace bw
