#pragma once
// Checks of two decoded price-journal entries against the entry's own
// recorded time, as the journal check applies them to every entry of these
// kinds. Times are compared unsigned; identifiers are wide identifiers and
// digests 64 lowercase hexadecimal characters.

#include "profile/price_journal/entries/price_envelope.h"

namespace bw {

// True unless the payload is Armed with digest final_guard_digest and
// semantic_digest, an identifier observation_id, and observed_at != 0 with
// observed_at <= recorded_at < evidence_until.
bool armed_entry_invalid(const Envelope& entry);

// True unless the payload is ProviderClaim with digest body_digest,
// final_guard_digest and reservation_id, a provider_nonce above 0 as a
// signed 64-bit number, an identifier observation_id, and observed_at != 0
// with observed_at <= recorded_at.
bool provider_claim_entry_invalid(const Envelope& entry);

}  // namespace bw
