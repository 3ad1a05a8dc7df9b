#pragma once
// Process-wide totals of the verification work the profile does, for tests
// and benchmarks to measure a road by: the verified loads, the replays that
// read every execution row from the store, and the execution rows decoded
// and verified (the costly part of such a read). Counting never changes
// what is verified.

#include <cstdint>

namespace bw {

struct VerificationCounters {
  std::uint64_t verified_loads = 0;  // load_verified_profile calls
  std::uint64_t full_row_reads = 0;  // replays that read every execution row
  std::uint64_t row_decodes = 0;     // execution rows decoded and verified

  // The work done between `earlier` and this reading.
  VerificationCounters since(const VerificationCounters& earlier) const {
    return {verified_loads - earlier.verified_loads, full_row_reads - earlier.full_row_reads,
            row_decodes - earlier.row_decodes};
  }
};

VerificationCounters verification_counters();

void count_verified_load();
void count_full_row_read();

}  // namespace bw
