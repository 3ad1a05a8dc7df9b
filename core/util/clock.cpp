/*
 * Turns raw clock readings into the forms that callers store and compare. The shared conversions
 * go through the virtual readings, so a clock moved by hand gets the same rounding and range
 * checks as the system one.
 */
#include "core/util/clock.h"

#include <limits>

namespace bw {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::uint64_t unix_seconds_clamped(std::int64_t wall_nanoseconds) {
  return wall_nanoseconds < 0 ? 0 : static_cast<std::uint64_t>(wall_nanoseconds / kNanosPerSecond);
}

std::optional<WallTime> wall_time_of(std::int64_t wall_nanoseconds) {
  // Division truncates towards zero, so -1 would otherwise give second 0 and a remainder of -1,
  // which casts to 4294967295 nanoseconds.
  if (wall_nanoseconds < 0) return std::nullopt;
  return WallTime{static_cast<std::uint64_t>(wall_nanoseconds / kNanosPerSecond),
                  static_cast<std::uint32_t>(wall_nanoseconds % kNanosPerSecond)};
}

}  // namespace

std::uint64_t Clock::now_unix_seconds() const { return unix_seconds_clamped(wall_nanoseconds()); }

std::optional<std::uint64_t> Clock::unix_seconds() const {
  const std::int64_t wall = wall_nanoseconds();
  if (wall < 0) return std::nullopt;
  return static_cast<std::uint64_t>(wall / kNanosPerSecond);
}

std::optional<WallTime> Clock::wall_time() const { return wall_time_of(wall_nanoseconds()); }

std::int64_t SystemClock::wall_nanoseconds() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

MonoInstant SystemClock::monotonic() const {
  return std::chrono::duration_cast<MonoInstant>(std::chrono::steady_clock::now().time_since_epoch());
}

void SystemClock::wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                       std::chrono::nanoseconds timeout) const {
  // There is no predicate, so a signal, a timeout and a spurious wakeup look alike to the caller,
  // who holds the lock again on return.
  cv.wait_for(lock, timeout);
}

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

std::optional<std::uint64_t> unix_milliseconds(const WallTime& time) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t sub = time.nanoseconds / 1'000'000U;
  // Checked before multiplying, since the product would wrap. The largest second,
  // 18446744073709551, passes with sub 615 and is refused with 616.
  if (time.seconds > (kMax - sub) / 1000U) return std::nullopt;
  return time.seconds * 1000U + sub;
}

std::optional<MonoInstant> monotonic_deadline_after(const Clock& clock, std::chrono::nanoseconds after) {
  const MonoInstant now = clock.monotonic();
  // The sign is tested first, because subtracting a negative count from the maximum would itself
  // overflow.
  if (after.count() < 0 || now.count() > std::numeric_limits<MonoInstant::rep>::max() - after.count()) {
    return std::nullopt;
  }
  return now + after;
}

}  // namespace bw
