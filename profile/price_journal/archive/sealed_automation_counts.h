#pragma once
// How many automation rows of each table a segment sealed: carried from the
// segment's writing to the rotation's commit, which removes exactly those.

#include <cstdint>

namespace bw {

struct SealedAutomationCounts {
  std::uint64_t cycles = 0;
  std::uint64_t results = 0;
  std::uint64_t history = 0;
  std::uint64_t reviews = 0;
  std::uint64_t review_attempts = 0;
  friend bool operator==(const SealedAutomationCounts&, const SealedAutomationCounts&) = default;
};

}  // namespace bw
