#pragma once
// The check the test service makes of a request's own `signature` member, as
// the maker's service makes it.

#include "core/json/json_fwd.h"
#include "core/protocol/installation_signer.h"
#include "core/protocol/value_formats.h"

namespace bw {

// The object's `signature` member (a string, strict unpadded base64url of
// exactly 64 bytes; Signature otherwise) verifies by strict Ed25519 with
// `key` over the canonical JSON of the object without it (Unencodable when
// that cannot be formed, Signature when it does not verify).
ValueStatus verify_signature_member(const Json& object, const Ed25519PublicKey& key);

}  // namespace bw
