#pragma once
// What the rotation retry's tests read of its private state.

#include <cstdint>

#include "app/pricing/journal_rotation_step.h"

namespace bw {

class JournalRotationRetryTestPeer {
 public:
  static std::uint32_t failures_in_a_row(const JournalRotationRetry& retry) { return retry.failures_; }
};

}  // namespace bw
