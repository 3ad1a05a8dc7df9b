#include "app/common/pacing_wait.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace bw {

bool RealTimePacingWait::wait(std::uint64_t seconds, const std::atomic<bool>& stop) const {
  using namespace std::chrono;
  const auto until = steady_clock::now() + std::chrono::seconds(seconds);
  for (auto now = steady_clock::now(); now < until; now = steady_clock::now()) {
    if (stop.load()) return false;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(milliseconds(100), until - now));
  }
  return !stop.load();
}

}  // namespace bw
