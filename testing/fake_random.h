#pragma once
// Random sources for tests: deterministic bytes, counted draws, and a source
// that fails on demand.

#include <cstddef>
#include <cstdint>

#include "core/util/random.h"

namespace bw::testing {

// Yields 0, 1, 2, ... (mod 256) across draws, counting bytes and calls; can be
// told to fail from a given call on.
class ScriptedRandom final : public RandomSource {
 public:
  [[nodiscard]] bool fill(std::span<std::uint8_t> out) override {
    ++calls_;
    if (fail_) return false;
    for (auto& b : out) b = static_cast<std::uint8_t>(next_++);
    bytes_drawn_ += out.size();
    return true;
  }
  void fail_from_now(bool fail = true) { fail_ = fail; }
  std::size_t calls() const { return calls_; }
  std::size_t bytes_drawn() const { return bytes_drawn_; }

 private:
  bool fail_ = false;
  std::size_t next_ = 0;
  std::size_t calls_ = 0;
  std::size_t bytes_drawn_ = 0;
};

// Deterministic bytes that do not repeat: ScriptedRandom's run comes round
// again every 256 bytes, so a road that draws more (an Apply draws about 200)
// is dealt identifiers it already stored, which the journal rightly refuses.
// SplitMix64 over a counter, so one test run sees the same bytes every time.
class SequenceRandom final : public RandomSource {
 public:
  [[nodiscard]] bool fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) {
      if (left_ == 0) {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        word_ = z ^ (z >> 31);
        left_ = 8;
      }
      b = static_cast<std::uint8_t>(word_);
      word_ >>= 8;
      --left_;
    }
    return true;
  }

 private:
  std::uint64_t state_ = 0;
  std::uint64_t word_ = 0;
  int left_ = 0;
};

// Always fails, and counts the attempts.
class FailingRandom final : public RandomSource {
 public:
  [[nodiscard]] bool fill(std::span<std::uint8_t>) override {
    ++calls_;
    return false;
  }
  std::size_t calls() const { return calls_; }

 private:
  std::size_t calls_ = 0;
};

}  // namespace bw::testing
