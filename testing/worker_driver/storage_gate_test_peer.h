#pragma once
// What tests and benchmarks read of the storage gate: how many of its tick
// checks were full ones.

#include <cstdint>

#include "app/worker/storage_gate.h"

namespace bw {

class AdmittedStorageGateTestPeer {
 public:
  static std::uint64_t full_tick_checks(const AdmittedStorageGate& gate) { return gate.full_tick_checks_; }
};

}  // namespace bw
