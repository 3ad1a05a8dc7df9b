/*
 * Digests a record together with its signature, so a change to either gives the chain another
 * digest.
 */
#include "profile/signed_records/signed_record_kind.h"

#include "core/util/sha.h"

namespace bw {

std::string record_chain_digest(std::string_view signing_bytes, std::string_view signature) {
  std::string chained;
  // The extra byte is the line feed: 300 signing bytes and an 86-character signature reserve 387.
  chained.reserve(signing_bytes.size() + 1 + signature.size());
  chained.append(signing_bytes).append("\n").append(signature);
  return sha256_hex(chained);
}

}  // namespace bw
