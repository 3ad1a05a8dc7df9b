#include "desktop/workspace/wait_countdown.h"

namespace bw {

std::uint64_t seconds_left(WaitCountdown& wait, std::uint64_t published,
                           std::optional<std::chrono::milliseconds> now) {
  if (published == 0 || !now) {
    wait = WaitCountdown{published, std::nullopt};
    return published;
  }
  if (published != wait.published || !wait.deadline) {
    wait.published = published;
    // Far beyond any wait the worker names; keeps the sum in range.
    constexpr std::uint64_t kLongest = 10ULL * 365 * 24 * 3600;
    wait.deadline = *now + std::chrono::seconds(published < kLongest ? published : kLongest);
  }
  if (*wait.deadline <= *now) return 0;
  const auto left = *wait.deadline - *now;
  return static_cast<std::uint64_t>((left.count() + 999) / 1000);
}

}  // namespace bw
