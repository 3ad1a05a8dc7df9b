#pragma once
// Verification of a JSON value's own `signature` member over its signing
// bytes (canonical JSON without the top-level `signature`).

#include "core/json/json_fwd.h"
#include "core/protocol/pricing_failure.h"
#include "core/protocol/trusted_keys.h"
#include "core/protocol/installation_signer.h"
#include "core/protocol/value_formats.h"

namespace bw {

// With one given key, through the process-wide memo.
// Signature: no usable signature or verification failed;
// Malformed: signing bytes cannot be formed.
PricingStatus verify_value_signature(const Json& value, const Ed25519PublicKey& key);

// With the key the value names in `signing_key_id`, without the memo.
// Mismatch: `signing_key_id` missing or not of its form; Signature: unknown
// key, no usable signature or verification failed; Malformed: signing bytes
// cannot be formed.
PricingStatus verify_keyed_value_signature(const Json& value, const TrustedKeySet& keys);

// The object's `signature` member (a string, strict unpadded base64url of
// exactly 64 bytes; Signature otherwise) verifies by strict Ed25519 with
// `key` over the canonical JSON of the object without it (Unencodable when
// that cannot be formed, Signature when it does not verify).
ValueStatus verify_signature_member(const Json& object, const Ed25519PublicKey& key);

}  // namespace bw
