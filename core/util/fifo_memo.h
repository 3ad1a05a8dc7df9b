#pragma once
// A bounded set of keys with first-in-first-out eviction, for the
// process-wide memos of checks that succeeded. One lock guards the set and
// the queue and is held only for a lookup or an insertion, never while the
// caller does the expensive work. Once a holder of the lock failed inside it,
// the memo is bypassed for the rest of its life rather than trusted.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <unordered_set>

namespace bw {

// Hash of a key that is itself a cryptographic digest: any eight of its bytes
// are uniform, so the leading ones serve.
template <typename Key>
struct DigestKeyHash {
  static_assert(sizeof(Key) >= sizeof(std::size_t));
  std::size_t operator()(const Key& key) const noexcept {
    std::size_t h = 0;
    std::memcpy(&h, key.data(), sizeof h);
    return h;
  }
};

template <typename Key, typename Hash = DigestKeyHash<Key>>
class FifoMemo {
 public:
  enum class Lookup : std::uint8_t { Hit, Miss, Unusable };

  explicit FifoMemo(std::size_t capacity) : capacity_(capacity) {}
  FifoMemo(const FifoMemo&) = delete;
  FifoMemo& operator=(const FifoMemo&) = delete;

  // Unusable once bypassed, or when this lookup failed (which bypasses it).
  Lookup lookup(const Key& key) const {
    if (bypassed()) return Lookup::Unusable;
    try {
      std::lock_guard<std::mutex> hold(mutex_);
      if (bypassed()) return Lookup::Unusable;
      check_injected_failure();
      return keys_.count(key) != 0 ? Lookup::Hit : Lookup::Miss;
    } catch (...) {
      poisoned_.store(true, std::memory_order_release);
      return Lookup::Unusable;
    }
  }

  // Adds the key as the newest, evicting the oldest when full; nothing when
  // already present or bypassed.
  void insert(const Key& key) {
    if (bypassed()) return;
    try {
      std::lock_guard<std::mutex> hold(mutex_);
      if (bypassed()) return;
      check_injected_failure();
      if (capacity_ == 0 || keys_.count(key) != 0) return;  // present: another thread won
      if (order_.size() >= capacity_) {
        keys_.erase(order_.front());
        order_.pop_front();
      }
      // A throw between these two leaves the set and the queue disagreeing;
      // the memo is then bypassed for good rather than trusted.
      keys_.insert(key);
      order_.push_back(key);
    } catch (...) {
      poisoned_.store(true, std::memory_order_release);
    }
  }

  // Whether the key is stored, whatever the bypass (for inspection).
  bool stored(const Key& key) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return keys_.count(key) != 0;
  }

  std::size_t capacity() const { return capacity_; }
  std::size_t size() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return order_.size();
  }
  bool bypassed() const { return poisoned_.load(std::memory_order_acquire); }

  // Test seam: the next critical section fails as an allocation failure would.
  void fail_next_critical_section_for_testing() {
    fail_next_.store(true, std::memory_order_release);
  }

 private:
  void check_injected_failure() const {
    if (fail_next_.exchange(false, std::memory_order_acq_rel)) throw std::bad_alloc();
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  mutable std::atomic<bool> poisoned_{false};
  mutable std::atomic<bool> fail_next_{false};
  std::unordered_set<Key, Hash> keys_;
  std::deque<Key> order_;  // oldest first
};

}  // namespace bw
