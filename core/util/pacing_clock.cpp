/*
 * Reads the standard library's system and steady clocks as nanosecond counts.
 */
#include "core/util/pacing_clock.h"

namespace bw {

std::int64_t SystemPacingClock::wall_nanoseconds() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

MonoInstant SystemPacingClock::monotonic() const {
  return std::chrono::duration_cast<MonoInstant>(
      std::chrono::steady_clock::now().time_since_epoch());
}

const PacingClock& system_pacing_clock() {
  // Built on first use; the language makes this initialisation safe when threads race to it.
  static const SystemPacingClock clock;
  return clock;
}

}  // namespace bw
