#include "app/pricing/recovery_backoff.h"

#include <algorithm>
#include <limits>

namespace bw {

std::uint64_t RecoveryBackoff::record_failure(std::uint64_t now,
                                              std::optional<std::uint64_t> retry_after) {
  std::uint64_t wait = kRecoveryFirstWait;
  for (std::uint32_t i = 0; i < doubled_ && wait < kRecoveryLongestWait; ++i) wait *= 2;
  wait = std::min(wait, kRecoveryLongestWait);
  if (retry_after && *retry_after > 0) {
    wait = *retry_after;
  } else if (wait < kRecoveryLongestWait) {
    ++doubled_;
  }
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  not_before_ = now > max - wait ? max : now + wait;
  return wait;
}

std::uint64_t RecoveryBackoff::record_disk_full(std::uint64_t now) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  not_before_ = now > max - kRecoveryFirstWait ? max : now + kRecoveryFirstWait;
  return kRecoveryFirstWait;
}

}  // namespace bw
