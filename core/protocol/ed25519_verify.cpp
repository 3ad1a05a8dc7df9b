/*
 * Verifies Ed25519 signatures and remembers the successes, so repeating the same key, message and
 * signature costs a hash and a lookup instead of a curve check. The memoized entry point goes
 * through one memo shared by the whole process.
 */
#include "core/protocol/ed25519_verify.h"

#include <sodium.h>

#include "core/util/sha.h"
#include "core/util/sodium_init.h"

namespace bw {
namespace {

constexpr std::string_view kMemoTag = "velmorant.brackenway.ed25519-strict-memo/v1";
static_assert(kMemoTag.size() == 43);

}  // namespace

bool verify_ed25519_strict(const Ed25519PublicKey& key, std::string_view message,
                           const Ed25519Signature& signature) {
  ensure_sodium();
  // libsodium returns 0 for a valid signature and -1 for a refused one.
  return crypto_sign_verify_detached(signature.data(), bytes_of(message).data(), message.size(),
                                     key.data()) == 0;
}

StrictMemoKey strict_memo_key(const Ed25519PublicKey& key, std::string_view message,
                              const Ed25519Signature& signature) {
  const std::uint8_t zero = 0;
  // The parts before the message have fixed sizes, 43 + 1 + 32 + 64 = 140 bytes, so the message
  // starts at the same offset each time and no length fields are needed to keep inputs apart.
  return sha512_of_parts({bytes_of(kMemoTag), {&zero, 1}, key, signature, bytes_of(message)});
}

bool StrictVerificationMemo::verify(const Ed25519PublicKey& key, std::string_view message,
                                    const Ed25519Signature& signature) {
  const StrictMemoKey memo_key = strict_memo_key(key, message, signature);
  using Lookup = FifoMemo<StrictMemoKey>::Lookup;
  const Lookup found = memo_.lookup(memo_key);
  if (found == Lookup::Hit) return true;
  verifications_.fetch_add(1, std::memory_order_relaxed);
  if (!verify_ed25519_strict(key, message, signature)) return false;
  // A lookup that was neither Hit nor Miss still gets a real verification, but its result is not
  // stored.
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
