#pragma once
// The pending-decode memo: the keys of stored `Pending` texts that verified
// completely under one installation key, so that a text read again in the
// same process costs one SHA-512 and a typed read. Bounded, oldest key out
// first; failures are never stored. One lock, held only for a lookup or an
// insertion. Once a holder failed inside it, the memo is bypassed for good.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/protocol/installation_signer.h"
#include "core/util/fifo_memo.h"
#include "core/util/sha.h"

namespace bw {

using PendingMemoKey = Sha512;

// SHA-512 of the tag "velmorant.brackenway.pending-decode-memo/v1", one zero
// byte, the 32-byte key and the text exactly as passed.
PendingMemoKey pending_memo_key(const Ed25519PublicKey& installation_key, std::string_view text);

class PendingDecodeMemo {
 public:
  static constexpr std::size_t kProcessCapacity = 8'192;

  explicit PendingDecodeMemo(std::size_t capacity) : memo_(capacity) {}
  PendingDecodeMemo(const PendingDecodeMemo&) = delete;
  PendingDecodeMemo& operator=(const PendingDecodeMemo&) = delete;

  // False when absent, and always once bypassed.
  bool contains(const PendingMemoKey& key) const {
    return memo_.lookup(key) == FifoMemo<PendingMemoKey>::Lookup::Hit;
  }
  // Adds the key as the newest, evicting the oldest when full; nothing when
  // already present or bypassed.
  void record(const PendingMemoKey& key) { memo_.insert(key); }

  std::size_t capacity() const { return memo_.capacity(); }
  std::size_t size() const { return memo_.size(); }
  bool bypassed() const { return memo_.bypassed(); }

  // Counts a decode through this memo that ran the full verification.
  void count_full_decode() { full_decodes_.fetch_add(1, std::memory_order_relaxed); }

  // Test seam: the next critical section fails as an allocation failure would.
  void fail_next_critical_section_for_testing() { memo_.fail_next_critical_section_for_testing(); }

 private:
  friend class PendingDecodeMemoTestPeer;

  FifoMemo<PendingMemoKey> memo_;
  std::atomic<std::uint64_t> full_decodes_{0};
};

// The one memo of the process (8,192 keys); empty at every start.
PendingDecodeMemo& process_pending_decode_memo();

}  // namespace bw
