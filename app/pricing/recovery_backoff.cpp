/*
 * Works out the wait after a failed try and stores when the next may start.
 */
#include "app/pricing/recovery_backoff.h"

#include <algorithm>

#include "core/util/saturating.h"

namespace bw {

std::uint64_t RecoveryBackoff::record_failure(std::uint64_t now,
                                              std::optional<std::uint64_t> retry_after) {
  std::uint64_t wait = kRecoveryFirstWait;
  // With doubled_ at 3 the wait is 80; at 5 it reaches 320, is cut to 300, and doubled_ stops
  // growing.
  for (std::uint32_t i = 0; i < doubled_ && wait < kRecoveryLongestWait; ++i) wait *= 2;
  wait = std::min(wait, kRecoveryLongestWait);
  // A Retry-After of zero counts as none; a given one may exceed 300 and leaves doubled_
  // unchanged.
  if (retry_after && *retry_after > 0) {
    wait = *retry_after;
  } else if (wait < kRecoveryLongestWait) {
    ++doubled_;
  }
  not_before_ = saturating_add(now, wait);
  return wait;
}

std::uint64_t RecoveryBackoff::record_disk_full(std::uint64_t now) {
  not_before_ = saturating_add(now, kRecoveryFirstWait);
  return kRecoveryFirstWait;
}

}  // namespace bw
