#pragma once
// Whether 32 bytes are the encoding of a point of the Ed25519 curve.

#include "core/protocol/installation_signer.h"

namespace bw {

// The decoding of RFC 8032 section 5.1.3: y below p, x^2 = (y^2 - 1) / (d y^2 + 1)
// a square mod p, and no negative zero x. Small-order points decode (strict
// verification refuses them later).
bool decodes_as_edwards_point(const Ed25519PublicKey& encoded);

}  // namespace bw
