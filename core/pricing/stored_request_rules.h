#pragma once
// The rules a stored Pending's held request must meet once both signatures
// verified: the envelope rules every record shares, and the request rules of
// the pricing protocol. Listing-update requests are judged by the stage
// request checker instead.

#include "core/pricing/pending.h"

namespace bw {

// session_id and activation_epoch are the binding's, schema_version is 2,
// the request id is an opaque id, `expected` is an object, the request has
// exactly the nine envelope members (or the eight without `protocol`), and a
// `protocol` member is the text of the record's expected protocol.
bool check_stored_envelope(const Pending& record);

// A record of the pricing protocol: its payload is valid for its operation,
// and a "pricing_permit" expectation is valid with the legacy reading on.
bool check_stored_pricing_request(const Pending& record);

}  // namespace bw
