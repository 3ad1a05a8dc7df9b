#pragma once

#include <cstdint>

#include "core/util/clock.h"

namespace bw::testing {

// A clock that stands still until the test moves it.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::uint64_t now = 1'800'000'000) : now_(now) {}
  std::uint64_t now_unix_seconds() const override { return now_; }
  void set(std::uint64_t now) { now_ = now; }
  void advance(std::uint64_t seconds) { now_ += seconds; }

 private:
  std::uint64_t now_;
};

}  // namespace bw::testing
