#include "desktop/workspace/wait_countdown.h"

namespace bw {

std::uint64_t seconds_left(WaitCountdown& wait, std::uint64_t published,
                           std::optional<std::chrono::milliseconds> now) {
  if (published == 0 || !now) {
    wait.published = published;
    wait.deadline.reset();
    return published;
  }
  if (published != wait.published || !wait.deadline) {
    wait.published = published;
    // Far beyond any wait the worker names; keeps the sum in range.
    constexpr std::uint64_t kLongest = 10ULL * 365 * 24 * 3600;
    const std::chrono::milliseconds from = wait.origin && *wait.origin < *now ? *wait.origin : *now;
    wait.origin.reset();  // a later number is a new wait, counted from when it is seen
    wait.deadline = from + std::chrono::seconds(published < kLongest ? published : kLongest);
  }
  if (*wait.deadline <= *now) return 0;
  const auto left = *wait.deadline - *now;
  return static_cast<std::uint64_t>((left.count() + 999) / 1000);
}

}  // namespace bw
