#pragma once
// The envelope every signed controller reply (lease, release and
// reconciliation) carries: members 0 to 9 (typ, schema_version, issuer,
// audience, product_id, purpose, installation_id, session_id,
// activation_epoch, request_id) and the last four (issued_at, expires_at,
// signing_key_id, signature). The first steps of every reply check, and the
// envelope's reading, value form, fixed texts and time rules.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/protocol/signed_reply_frame.h"
#include "core/json/record_reader.h"
#include "core/util/saturating.h"
#include "core/controller/controller_request.h"
#include "core/controller/reply_signature.h"
#include "core/json/json.h"
#include "core/protocol/trusted_keys.h"

namespace bw {

inline constexpr std::uint64_t kControllerClockAllowance = 5;
inline constexpr std::uint64_t kControllerReplyLifetime = 30;

// The first steps of every reply check: the size (Malformed over
// `max_bytes`, before reading), reading by `read` (its kind), then the
// service signature over the value tree `to_value` makes of the reply.
template <class Reply, class Read, class ToValue>
ControllerResult<Reply> read_signed_controller_reply(std::string_view body, std::size_t max_bytes,
                                                     Read read, ToValue to_value,
                                                     const TrustedKeySet& keys) {
  if (body.size() > max_bytes) return Err{ControllerFailure::Malformed};
  BW_TRY(Reply reply, read(body));
  BW_TRY_STATUS(check_controller_reply_signature(to_value(reply), reply.signing_key_id, reply.signature, keys));
  return reply;
}

// Reads the envelope: members 0 to 9, and the last four from `tail_at` on.
// False when one is refused.
template <class Reply>
bool take_controller_reply_envelope(const std::vector<const Json*>& m, std::size_t tail_at,
                                    Reply& r) {
  auto schema_version = read_u32(m[1]);
  if (!schema_version) return false;
  r.schema_version = *schema_version;
  return take_text(m[0], r.typ) && take_text(m[2], r.issuer) && take_text(m[3], r.audience) &&
         take_text(m[4], r.product_id) && take_text(m[5], r.purpose) &&
         take_text(m[6], r.installation_id) && take_text(m[7], r.session_id) &&
         take_u64(m[8], r.activation_epoch) && take_text(m[9], r.request_id) &&
         take_u64(m[tail_at], r.issued_at) && take_u64(m[tail_at + 1], r.expires_at) &&
         take_text(m[tail_at + 2], r.signing_key_id) && take_text(m[tail_at + 3], r.signature);
}

// Sets the envelope members of the reply's value tree, `signature` included.
template <class Reply>
void controller_reply_envelope_to_value(Json& v, const Reply& r) {
  signed_reply_frame_to_value(v, r);
  v["purpose"] = r.purpose;
  v["installation_id"] = r.installation_id;
}

// The reply's typ and purpose, schema 2, the issuer and the service's
// audience and product.
template <class Reply>
bool has_controller_reply_texts(const Reply& r, std::string_view typ, std::string_view purpose,
                                std::string_view issuer) {
  return r.typ == typ && r.schema_version == kControllerSchemaVersion && r.issuer == issuer &&
         r.audience == kServiceAudience && r.product_id == kServiceProductId &&
         r.purpose == purpose;
}

// The reply names the request: its installation, session, epoch and id.
template <class Reply>
bool names_controller_request(const Reply& r, std::string_view installation_id,
                              std::string_view session_id, std::uint64_t activation_epoch,
                              std::string_view request_id) {
  return r.installation_id == installation_id && r.session_id == session_id &&
         r.activation_epoch == activation_epoch && r.request_id == request_id;
}

// Issued no earlier than 5 s before the request and no later than 5 s after
// `now`, and not expired at `now`.
inline bool is_current_controller_reply(std::uint64_t issued_at, std::uint64_t expires_at,
                                        std::uint64_t request_issued_at, std::uint64_t now) {
  return issued_at >= saturating_sub(request_issued_at, kControllerClockAllowance) &&
         issued_at <= saturating_add(now, kControllerClockAllowance) && expires_at > now;
}

// Expires after it was issued, at most 30 s later.
inline bool has_controller_reply_lifetime(std::uint64_t issued_at, std::uint64_t expires_at) {
  return expires_at > issued_at &&
         expires_at <= saturating_add(issued_at, kControllerReplyLifetime);
}

}  // namespace bw
