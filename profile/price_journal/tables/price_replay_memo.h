#pragma once
// The process-wide memo of price journal replays: at most two results, at
// most 32 MiB of cost, kept only when every execution in them is terminal
// (an open execution is always replayed in full). One lock, held only for a
// lookup or an offer; once a holder failed inside it the memo is bypassed
// for the rest of the process rather than trusted.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "core/util/sha.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/tables/price_execution_list.h"

namespace bw {

struct PriceReplayFingerprint {
  Sha512 key{};
  std::uint64_t byte_count = 0;  // what the replay reads, for the cost
};

class PriceReplayMemo {
 public:
  static constexpr std::size_t kMaxEntries = 2;
  static constexpr std::uint64_t kMaxCost = 33'554'432;

  PriceReplayMemo() = default;
  PriceReplayMemo(const PriceReplayMemo&) = delete;
  PriceReplayMemo& operator=(const PriceReplayMemo&) = delete;

  // The list stored under exactly this key, shared, never copied.
  std::optional<PriceExecutionList> lookup(const Sha512& key) const;
  // Stores the list when every execution is terminal and its cost
  // (2 x byte count + 4,096 x executions) is at most kMaxCost; the oldest
  // entries leave first.
  void offer(const PriceReplayFingerprint& fingerprint, const PriceExecutionList& list);

  static std::uint64_t cost_of(const PriceReplayFingerprint& fingerprint, std::size_t executions);

  std::size_t size() const;
  bool stored(const Sha512& key) const;
  bool bypassed() const { return poisoned_.load(std::memory_order_acquire); }
  // Test seam: the next critical section fails as an allocation failure would.
  void fail_next_critical_section_for_testing() {
    fail_next_.store(true, std::memory_order_release);
  }

 private:
  struct Entry {
    Sha512 key;
    PriceExecutionList list;
    std::uint64_t cost = 0;
  };
  void check_injected_failure() const;

  mutable std::mutex mutex_;
  mutable std::atomic<bool> poisoned_{false};
  mutable std::atomic<bool> fail_next_{false};
  std::deque<Entry> entries_;  // oldest first
};

// The one memo of the process; empty at every start.
PriceReplayMemo& process_price_replay_memo();

}  // namespace bw
