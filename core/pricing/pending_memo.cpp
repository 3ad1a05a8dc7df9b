#include "core/pricing/pending_memo.h"

#include <sodium.h>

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

PendingDecodeMemo& process_pending_decode_memo() {
  static PendingDecodeMemo memo(PendingDecodeMemo::kProcessCapacity);
  return memo;
}

}  // namespace bw
