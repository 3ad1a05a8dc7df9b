#include "core/protocol/ed25519_verify.h"

#include <sodium.h>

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

bool StrictVerificationMemo::verify(const Ed25519PublicKey& key, std::string_view message,
                                    const Ed25519Signature& signature) {
  const StrictMemoKey memo_key = strict_memo_key(key, message, signature);
  using Lookup = FifoMemo<StrictMemoKey>::Lookup;
  const Lookup found = memo_.lookup(memo_key);
  if (found == Lookup::Hit) return true;
  verifications_.fetch_add(1, std::memory_order_relaxed);
  if (!verify_ed25519_strict(key, message, signature)) return false;
  if (found == Lookup::Miss) memo_.insert(memo_key);
  return true;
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
