#pragma once
// A wait the worker publishes as seconds left, counted on the window's own
// clock. The worker republishes the number only between its steps, so while
// it is busy (a write, a readback) the number would stand still; the window
// turns each newly published number into a deadline and shows what is left
// of it on every tick.

#include <chrono>
#include <cstdint>
#include <optional>

namespace bw {

struct WaitCountdown {
  std::uint64_t published = 0;                         // the number last published
  std::optional<std::chrono::milliseconds> deadline;  // on the steady clock
  // When the worker named the wait, where the window learnt of it before
  // it could show it (a held sentence shows later): the count runs from
  // there, not from the moment it is first shown.
  std::optional<std::chrono::milliseconds> origin;
};

// The whole seconds left (rounded up, 0 once passed) of the wait `published`
// names. A number that differs from the last one starts a new deadline; 0
// ends the wait. Without a clock the published number is shown as it is.
std::uint64_t seconds_left(WaitCountdown& wait, std::uint64_t published,
                           std::optional<std::chrono::milliseconds> now);

}  // namespace bw
