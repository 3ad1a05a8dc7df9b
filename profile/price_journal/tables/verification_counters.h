#pragma once
// Process-wide totals of the verification work the profile does, for tests
// and benchmarks to measure a road by (through their peer): the verified
// loads and the replays that read every execution row from the store; the
// execution rows decoded and verified are counted where they are decoded
// (PriceExecutionRowDecodes). Counting never changes what is verified.

#include <atomic>
#include <cstdint>

namespace bw {

void count_verified_load();
void count_full_row_read();

class VerificationCounts {
  friend class VerificationCountersTestPeer;
  friend void count_verified_load();
  friend void count_full_row_read();
  static inline std::atomic<std::uint64_t> verified_loads_{0};  // load_verified_profile calls
  static inline std::atomic<std::uint64_t> full_row_reads_{0};  // replays that read every execution row
};

}  // namespace bw
