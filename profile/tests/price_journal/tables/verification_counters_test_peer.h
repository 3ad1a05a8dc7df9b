#pragma once
// The profile's counters of its verification work, read by the tests and
// benchmarks that measure a road by them.

#include <atomic>
#include <cstdint>

#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/tables/verification_counters.h"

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

class VerificationCountersTestPeer {
 public:
  static std::uint64_t row_decodes() { return PriceExecutionRowDecodes::count_.load(std::memory_order_relaxed); }
  static VerificationCounters read() {
    return {VerificationCounts::verified_loads_.load(std::memory_order_relaxed),
            VerificationCounts::full_row_reads_.load(std::memory_order_relaxed), row_decodes()};
  }
};

inline VerificationCounters verification_counters() { return VerificationCountersTestPeer::read(); }
// How many rows decode_price_execution_row has been asked to decode in this
// process.
inline std::uint64_t price_execution_row_decodes() { return VerificationCountersTestPeer::row_decodes(); }

}  // namespace bw
