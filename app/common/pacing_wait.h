#pragma once
// How a command waits out the pacing that holds a readback or a probe back
// for a while: on the worker thread, so that no other send of the key takes
// its turn, and cut short by a stop.

#include <atomic>
#include <cstdint>

namespace bw {

class PacingWait {
 public:
  virtual ~PacingWait() = default;
  // False when `stop` was raised before `seconds` passed.
  virtual bool wait(std::uint64_t seconds, const std::atomic<bool>& stop) const = 0;
};

// Waits real time in short slices, so a stop is seen within 100 ms.
class RealTimePacingWait final : public PacingWait {
 public:
  bool wait(std::uint64_t seconds, const std::atomic<bool>& stop) const override;
};

}  // namespace bw
