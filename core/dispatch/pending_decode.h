#pragma once
// Reading a stored Pending of either protocol with full verification: the
// record says which protocol it belongs to, and its held request is judged
// by that protocol's rules.

#include <string_view>

#include "core/pricing/pending.h"
#include "core/pricing/pending_memo.h"
#include "core/protocol/installation_signer.h"
#include "core/protocol/pricing_failure.h"

namespace bw {

// Reads a stored text with full verification under the installation's key:
// size (TooLarge), strict reading (Malformed), binding validity (Mismatch),
// the record's and the request's signatures (Signature, or Malformed when
// signing bytes cannot be formed), then the record's protocol and the
// request's own rules (Mismatch). A `listing_protocol` other than the
// listing-update protocol is refused. A text already verified under the same
// key is answered from the process-wide memo after a typed read only.
PricingResult<Pending> decode_pending_record(std::string_view text,
                                             const Ed25519PublicKey& installation_key);
// The same against a given memo (tests use a private one).
PricingResult<Pending> decode_pending_record(std::string_view text,
                                             const Ed25519PublicKey& installation_key,
                                             PendingDecodeMemo& memo);

}  // namespace bw
