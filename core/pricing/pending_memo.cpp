/*
 * Derives memo keys and holds the process-wide memo, a function-local static built on first use.
 */
#include "core/pricing/pending_memo.h"

#include "core/util/sha.h"

namespace bw {
namespace {

constexpr std::string_view kMemoTag = "velmorant.brackenway.pending-decode-memo/v1";
static_assert(kMemoTag.size() == 43);

}  // namespace

PendingMemoKey pending_memo_key(const Ed25519PublicKey& installation_key, std::string_view text) {
  const std::uint8_t zero = 0;
  // Only the last part varies in length, so different pairs of installation key and text never
  // feed identical bytes to the hash.
  return sha512_of_parts({bytes_of(kMemoTag), {&zero, 1}, installation_key, bytes_of(text)});
}

PendingDecodeMemo& process_pending_decode_memo() {
  static PendingDecodeMemo memo(PendingDecodeMemo::kProcessCapacity);
  return memo;
}

}  // namespace bw
