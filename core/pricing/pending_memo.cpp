#include "core/pricing/pending_memo.h"

#include <sodium.h>

#include <cstring>
#include <new>

#include "core/util/sodium_init.h"

namespace bw {
namespace {

constexpr std::string_view kMemoTag = "velmorant.brackenway.pending-decode-memo/v1";
static_assert(kMemoTag.size() == 43);

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

PendingMemoKey pending_memo_key(const Ed25519PublicKey& installation_key, std::string_view text) {
  ensure_sodium();
  // Hashed piecewise so the text, up to 64 KiB, is never copied.
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, bytes_of(kMemoTag), kMemoTag.size());
  const unsigned char zero = 0;
  crypto_hash_sha512_update(&state, &zero, 1);
  crypto_hash_sha512_update(&state, installation_key.data(), installation_key.size());
  crypto_hash_sha512_update(&state, bytes_of(text), text.size());
  PendingMemoKey out{};
  crypto_hash_sha512_final(&state, out.data());
  return out;
}

std::size_t PendingDecodeMemo::KeyHash::operator()(const PendingMemoKey& key) const noexcept {
  // The key is a SHA-512 output, so any eight of its bytes are uniform.
  std::size_t h = 0;
  std::memcpy(&h, key.data(), sizeof h);
  return h;
}

PendingDecodeMemo::PendingDecodeMemo(std::size_t capacity) : capacity_(capacity) {}

void PendingDecodeMemo::check_injected_failure() const {
  if (fail_next_.exchange(false, std::memory_order_acq_rel)) throw std::bad_alloc();
}

bool PendingDecodeMemo::contains(const PendingMemoKey& key) const {
  if (poisoned_.load(std::memory_order_acquire)) return false;
  try {
    std::lock_guard<std::mutex> hold(mutex_);
    if (poisoned_.load(std::memory_order_acquire)) return false;
    check_injected_failure();
    return keys_.count(key) != 0;
  } catch (...) {
    poisoned_.store(true, std::memory_order_release);
    return false;
  }
}

void PendingDecodeMemo::record(const PendingMemoKey& key) {
  if (poisoned_.load(std::memory_order_acquire)) return;
  try {
    std::lock_guard<std::mutex> hold(mutex_);
    if (poisoned_.load(std::memory_order_acquire)) return;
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

std::size_t PendingDecodeMemo::size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return order_.size();
}

PendingDecodeMemo& process_pending_decode_memo() {
  static PendingDecodeMemo memo(PendingDecodeMemo::kProcessCapacity);
  return memo;
}

}  // namespace bw
