#include "core/protocol/ed25519_verify.h"

#include <sodium.h>

#include <cstring>
#include <new>

#include "core/util/sodium_init.h"

namespace bw {
namespace {

constexpr std::string_view kMemoTag = "velmorant.brackenway.ed25519-strict-memo/v1";
static_assert(kMemoTag.size() == 43);

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

bool verify_ed25519_strict(const Ed25519PublicKey& key, std::string_view message,
                           const Ed25519Signature& signature) {
  ensure_sodium();
  return crypto_sign_verify_detached(signature.data(), bytes_of(message), message.size(),
                                     key.data()) == 0;
}

StrictMemoKey strict_memo_key(const Ed25519PublicKey& key, std::string_view message,
                              const Ed25519Signature& signature) {
  ensure_sodium();
  // Hashed in parts so the message, the large part, is never copied.
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, bytes_of(kMemoTag), kMemoTag.size());
  const unsigned char zero = 0;
  crypto_hash_sha512_update(&state, &zero, 1);
  crypto_hash_sha512_update(&state, key.data(), key.size());
  crypto_hash_sha512_update(&state, signature.data(), signature.size());
  crypto_hash_sha512_update(&state, bytes_of(message), message.size());
  StrictMemoKey out{};
  crypto_hash_sha512_final(&state, out.data());
  return out;
}

std::size_t StrictVerificationMemo::KeyHash::operator()(const StrictMemoKey& key) const noexcept {
  // The key is a SHA-512 output, so any eight of its bytes are uniform.
  std::size_t h = 0;
  std::memcpy(&h, key.data(), sizeof h);
  return h;
}

StrictVerificationMemo::StrictVerificationMemo(std::size_t capacity) : capacity_(capacity) {}

void StrictVerificationMemo::check_injected_failure() const {
  if (fail_next_.exchange(false, std::memory_order_acq_rel)) throw std::bad_alloc();
}

StrictVerificationMemo::Lookup StrictVerificationMemo::lookup(const StrictMemoKey& key) const {
  if (poisoned_.load(std::memory_order_acquire)) return Lookup::Unusable;
  try {
    std::lock_guard<std::mutex> hold(mutex_);
    if (poisoned_.load(std::memory_order_acquire)) return Lookup::Unusable;
    check_injected_failure();
    return keys_.count(key) != 0 ? Lookup::Hit : Lookup::Miss;
  } catch (...) {
    poisoned_.store(true, std::memory_order_release);
    return Lookup::Unusable;
  }
}

void StrictVerificationMemo::insert(const StrictMemoKey& key) {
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

bool StrictVerificationMemo::verify(const Ed25519PublicKey& key, std::string_view message,
                                    const Ed25519Signature& signature) {
  const StrictMemoKey memo_key = strict_memo_key(key, message, signature);
  const Lookup found = lookup(memo_key);
  if (found == Lookup::Hit) return true;
  verifications_.fetch_add(1, std::memory_order_relaxed);
  if (!verify_ed25519_strict(key, message, signature)) return false;
  if (found == Lookup::Miss) insert(memo_key);
  return true;
}

std::size_t StrictVerificationMemo::size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return order_.size();
}

bool StrictVerificationMemo::contains(const StrictMemoKey& key) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return keys_.count(key) != 0;
}

StrictVerificationMemo& process_strict_verification_memo() {
  static StrictVerificationMemo memo(StrictVerificationMemo::kProcessCapacity);
  return memo;
}

bool verify_ed25519_strict_memoized(const Ed25519PublicKey& key, std::string_view message,
                                    const Ed25519Signature& signature) {
  return process_strict_verification_memo().verify(key, message, signature);
}

}  // namespace bw
