#pragma once
// The system random source, behind an interface so that tests can make it
// fail. libsodium's own generator aborts the process on failure, which the
// protocol forbids: a failed draw must become a refusal the caller reports.

#include <cstdint>
#include <span>

namespace bw {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `out` completely, or returns false and leaves its contents unspecified.
  [[nodiscard]] virtual bool fill(std::span<std::uint8_t> out) = 0;
};

// getrandom(2), retried on interruption and short reads.
class SystemRandom final : public RandomSource {
 public:
  [[nodiscard]] bool fill(std::span<std::uint8_t> out) override;
};

// A process-wide SystemRandom for callers that take no injected source.
RandomSource& system_random();

}  // namespace bw
