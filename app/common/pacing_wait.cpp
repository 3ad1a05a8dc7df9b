#include "app/common/pacing_wait.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/common/command_progress.h"

namespace bw {

bool RealTimePacingWait::wait(std::uint64_t seconds, const std::atomic<bool>& stop) const {
  using namespace std::chrono;
  const auto until = steady_clock::now() + std::chrono::seconds(seconds);
  // The owner sees how long the command waits, and the window counts it down.
  announce_pacing_wait(seconds);
  for (auto now = steady_clock::now(); now < until; now = steady_clock::now()) {
    if (stop.load()) {
      announce_pacing_wait(0);
      return false;
    }
    std::this_thread::sleep_for(std::min<steady_clock::duration>(milliseconds(100), until - now));
  }
  announce_pacing_wait(0);
  return !stop.load();
}

}  // namespace bw
