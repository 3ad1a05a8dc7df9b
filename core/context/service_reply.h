#pragma once
// The envelope every signed provider-context reply of the service opens with
// (typ, schema_version, issuer, audience, product_id, account_id, session_id,
// activation_epoch, request_id, issued_at, expires_at, signing_key_id,
// signature: members 0 to 12, in that order), its reading, value form and
// rules, and the check of the service's signature over a reply.

#include <cstdint>
#include <string_view>

#include "core/context/context_failure.h"
#include "core/json/record_reader.h"
#include "core/protocol/signed_reply_frame.h"
#include "core/json/json.h"
#include "core/protocol/trusted_keys.h"
#include "core/protocol/value_formats.h"
#include "core/util/hex.h"

namespace bw {

inline constexpr std::size_t kServiceReplyEnvelopeMembers = 13;

// Reads members 0 to 12 into the reply's envelope members.
template <class Reply>
void read_service_reply_envelope(RecordReader& in, Reply& r) {
  in.text(0, r.typ);
  r.schema_version = static_cast<std::uint32_t>(in.number(1, UINT32_MAX));
  in.text(2, r.issuer);
  in.text(3, r.audience);
  in.text(4, r.product_id);
  in.text(5, r.account_id);
  in.text(6, r.session_id);
  r.activation_epoch = in.number(7, UINT64_MAX);
  in.text(8, r.request_id);
  r.issued_at = in.number(9, UINT64_MAX);
  r.expires_at = in.number(10, UINT64_MAX);
  in.text(11, r.signing_key_id);
  in.text(12, r.signature);
}

// Sets the envelope members of the reply's value tree.
template <class Reply>
void service_reply_envelope_to_value(Json& v, const Reply& r) {
  signed_reply_frame_to_value(v, r);
  v["account_id"] = r.account_id;
}

// Schema 2, the issuer, the service's audience and product, an account id,
// a 32-hex session id, an epoch of 1 to `max_epoch`, an opaque request id,
// issued_at < expires_at <= 2^63 - 1. The epoch is carried unsigned; where
// the protocol's signed 64-bit range applies, `max_epoch` is 2^63 - 1.
template <class Reply>
bool is_valid_service_reply_envelope(const Reply& r, std::string_view issuer,
                                     std::uint64_t max_epoch) {
  return r.schema_version == 2 && r.issuer == issuer && r.audience == kServiceAudience &&
         r.product_id == kServiceProductId && is_wire_identifier(r.account_id) &&
         is_lower_hex(r.session_id, 32) && r.activation_epoch >= 1 &&
         r.activation_epoch <= max_epoch && is_opaque_id(r.request_id) &&
         r.expires_at <= kMaxProtocolTime && r.issued_at < r.expires_at;
}

// `value` is the reply's value tree, `signature` included. Signature for an
// unknown key, an unusable signature text or a failed strict Ed25519
// verification over the canonical JSON without `signature`; Malformed when
// those bytes cannot be formed.
ContextStatus verify_service_signature(const Json& value, std::string_view signing_key_id,
                                       std::string_view signature, const TrustedKeySet& keys);

}  // namespace bw
