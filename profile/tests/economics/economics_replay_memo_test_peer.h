#pragma once
// How often the economics replay memo answered a find from a kept result,
// for the tests that show what it keeps and what it never remembers.

#include <atomic>
#include <cstdint>

#include "profile/economics/economics_replay_memo.h"

namespace bw::economics {

class EconomicsReplayMemoTestPeer {
 public:
  static std::uint64_t hits(const EconomicsReplayMemo& memo) { return memo.hits_.load(std::memory_order_relaxed); }
};

}  // namespace bw::economics
