#pragma once
// The members every signed reply of the service carries, provider-context
// and controller replies alike: typ, schema_version, issuer, audience,
// product_id, session_id, activation_epoch, request_id, issued_at,
// expires_at, signing_key_id and signature. Kept free of either family's
// JSON kit so both can use it.

#include "core/json/json.h"

namespace bw {

// Sets those members of the reply's value tree, `signature` included.
template <class Reply>
void signed_reply_frame_to_value(Json& v, const Reply& r) {
  v["typ"] = r.typ;
  v["schema_version"] = r.schema_version;
  v["issuer"] = r.issuer;
  v["audience"] = r.audience;
  v["product_id"] = r.product_id;
  v["session_id"] = r.session_id;
  v["activation_epoch"] = r.activation_epoch;
  v["request_id"] = r.request_id;
  v["issued_at"] = r.issued_at;
  v["expires_at"] = r.expires_at;
  v["signing_key_id"] = r.signing_key_id;
  v["signature"] = r.signature;
}

}  // namespace bw
