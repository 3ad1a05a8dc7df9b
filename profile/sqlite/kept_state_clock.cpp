#include "profile/sqlite/kept_state_clock.h"

#include <atomic>
#include <cstdint>

namespace bw {
namespace {

std::atomic<std::int64_t> g_offset_ns{0};

}  // namespace

std::chrono::steady_clock::time_point kept_state_clock_now() {
  return std::chrono::steady_clock::now() + std::chrono::nanoseconds(g_offset_ns.load(std::memory_order_acquire));
}

bool kept_state_fresh(std::chrono::steady_clock::time_point read_at) {
  const auto now = kept_state_clock_now();
  return now >= read_at && now - read_at <= kKeptStateInterval;
}

void advance_kept_state_clock_for_testing(std::chrono::steady_clock::duration by) {
  g_offset_ns.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(by).count(), std::memory_order_acq_rel);
}

}  // namespace bw
