#pragma once
// The process-wide memo of complete economics replays. Its key commits to
// every stored byte a replay reads (the installation key, the document's
// head and every row), so a hit is always the result the replay would give.
// Only settled results are kept: a result in which any rig holds a pending
// put is never stored, so a hit never hands out a put that is still open.
// At most 4 results and 8,388,608 estimated bytes, oldest dropped first.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <atomic>

#include "core/util/streaming_sha256.h"
#include "profile/economics/economics_state.h"

namespace bw::economics {

using EconomicsReplayKey = std::array<std::uint8_t, 64>;

// SHA-512 fed piece by piece, so a journal is hashed without holding all of
// its rows at once. A failure of the hash library makes digest() give nothing.
class ReplayKeyHasher {
 public:
  void add(std::span<const std::uint8_t> bytes);
  // An unsigned 64-bit number, little-endian.
  void add_u64(std::uint64_t value);
  std::optional<EconomicsReplayKey> digest();

 private:
  StreamingSha512 hash_;
};

// The size a result is charged in the memo: per rig 4,096, its id, its owner
// economics as compact JSON (4 when absent) and its last response.
std::size_t estimate_replay_size(const EconomicsState& state);

class EconomicsReplayMemo {
 public:
  static constexpr std::size_t kMaxEntries = 4;
  static constexpr std::size_t kMaxEstimatedBytes = 8'388'608;

  EconomicsReplayMemo() = default;
  EconomicsReplayMemo(const EconomicsReplayMemo&) = delete;
  EconomicsReplayMemo& operator=(const EconomicsReplayMemo&) = delete;

  // A copy of the remembered result; nothing on a miss or once bypassed.
  std::optional<EconomicsState> find(const EconomicsReplayKey& key);
  // Keeps a copy of a settled result that fits; anything else is left out.
  void remember(const EconomicsReplayKey& key, const EconomicsState& state);

  std::size_t size() const;
  bool bypassed() const { return bypassed_.load(std::memory_order_acquire); }
  // Test seam: the next critical section fails as an allocation failure would.
  void fail_next_critical_section_for_testing() {
    fail_next_.store(true, std::memory_order_release);
  }

 private:
  friend class EconomicsReplayMemoTestPeer;
  struct Entry {
    EconomicsReplayKey key;
    EconomicsState state;
    std::size_t size = 0;
  };
  void check_injected_failure();

  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // oldest first
  std::atomic<std::uint64_t> hits_{0};  // finds answered from a kept result
  std::atomic<bool> bypassed_{false};
  std::atomic<bool> fail_next_{false};
};

EconomicsReplayMemo& process_economics_replay_memo();

}  // namespace bw::economics
