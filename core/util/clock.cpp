#include "core/util/clock.h"

#include <chrono>

namespace bw {

std::uint64_t SystemClock::now_unix_seconds() const {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace bw
