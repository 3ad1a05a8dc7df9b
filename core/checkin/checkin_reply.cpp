/*
 * Turns the body of a check-in reply into a verified result, or into the failure of the first
 * check that does not hold. read_checkin_reply builds the record, and the signature is then
 * checked over a tree rebuilt from that record by checkin_reply_to_value, not over the received
 * bytes. Reading and rebuilding must therefore agree on every member, or a genuine reply fails its
 * signature. Only after that are the echo of the request, the capability and the times compared,
 * and a reduced record is handed out.
 */
#include "core/checkin/checkin_reply.h"

#include <algorithm>
#include <array>

#include "core/protocol/signed_reply_frame.h"
#include "core/json/record_reader.h"
#include "core/util/saturating.h"
#include "core/json/canonical_json.h"
#include "core/json/strict_json.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/service_identity.h"
#include "core/protocol/signature_text.h"

namespace bw {
namespace {

// The position of an entry is the index that read_checkin_reply uses: m[9] is accepted_capability
// and m[10] is ready_until. Inserting or moving an entry means renumbering the reads there.
constexpr std::array<MemberRule, 18> kCheckinReplyRules{{
    {"typ"},
    {"schema_version"},
    {"issuer"},
    {"audience"},
    {"product_id"},
    {"session_id"},
    {"activation_epoch"},
    {"request_id"},
    {"request_intent"},
    {"accepted_capability", true},
    {"ready_until", true},
    {"session_state"},
    {"commands"},
    {"transfers"},
    {"issued_at"},
    {"expires_at"},
    {"signing_key_id"},
    {"signature"},
}};

// Checks only that the value is an array; the elements are copied without a look at their content.
bool take_list(const Json* value, std::vector<Json>& out) {
  if (value == nullptr || !value->is_array()) return false;
  out.assign(value->begin(), value->end());
  return true;
}

bool is_known_session_state(std::string_view state) {
  return state == "active" || state == "ended" || state == "transferring";
}

// The key is looked up among the caller's keys by the id the reply names, so an unknown id ends as
// Signature, as does a signature text that cannot be decoded.
CheckinStatus check_checkin_signature(const CheckinReply& r, const TrustedKeySet& keys) {
  const auto key = find_verification_key(keys, r.signing_key_id);
  if (!key) return Err{CheckinFailure::Signature};
  const auto signature = decode_signature_text(r.signature);
  if (!signature) return Err{CheckinFailure::Signature};
  const auto message = canonical_signing_bytes(checkin_reply_to_value(r));
  if (!message) return Err{CheckinFailure::Malformed};
  if (!verify_ed25519_strict(*key, *message, *signature)) return Err{CheckinFailure::Signature};
  return Ok<CheckinFailure>();
}

}  // namespace

CheckinResult<CheckinReply> read_checkin_reply(std::string_view body) {
  auto value = parse_strict_json(body);
  if (!value) return Err{CheckinFailure::Malformed};
  auto members = read_record_members(*value, kCheckinReplyRules, kCheckinReplyRules.size());
  if (!members) return Err{CheckinFailure::Malformed};
  const auto& m = *members;
  CheckinReply r;
  const auto schema = read_u32(m[1]);
  // The chain stops at the first member that cannot be read, leaving the later ones at their
  // defaults; the half-filled record never leaves the function because `read` is then false.
  bool read = take_text(m[0], r.typ) && schema && take_text(m[2], r.issuer) &&
              take_text(m[3], r.audience) && take_text(m[4], r.product_id) &&
              take_text(m[5], r.session_id) && take_u64(m[6], r.activation_epoch) &&
              take_text(m[7], r.request_id) && take_text(m[8], r.request_intent) &&
              take_text(m[11], r.session_state) && take_list(m[12], r.commands) &&
              take_list(m[13], r.transfers) && take_u64(m[14], r.issued_at) &&
              take_u64(m[15], r.expires_at) && take_text(m[16], r.signing_key_id) &&
              take_text(m[17], r.signature);
  // A null pointer means the member is absent, which is fine. A member that is present but
  // unreadable must fail explicitly, or its empty optional would pass for an absent one.
  if (read && m[9] != nullptr) {
    r.accepted_capability = read_text(m[9]);
    read = r.accepted_capability.has_value();
  }
  if (read && m[10] != nullptr) {
    r.ready_until = read_u64(m[10]);
    read = r.ready_until.has_value();
  }
  if (!read) return Err{CheckinFailure::Malformed};
  // `schema` holds a value here, since `read` required it; the fallback 0 is never taken.
  r.schema_version = schema.value_or(0);
  return r;
}

Json checkin_reply_to_value(const CheckinReply& r) {
  Json v = Json::object();
  signed_reply_frame_to_value(v, r);
  v["request_intent"] = r.request_intent;
  // Absent optionals are left out, not written as null, because an extra member would change the
  // bytes the signature is checked against.
  if (r.accepted_capability) v["accepted_capability"] = *r.accepted_capability;
  if (r.ready_until) v["ready_until"] = *r.ready_until;
  v["session_state"] = r.session_state;
  v["commands"] = Json(r.commands);
  v["transfers"] = Json(r.transfers);
  return v;
}

CheckinResult<VerifiedCheckinReply> verify_checkin_reply(std::string_view body,
                                                         const CheckinRequest& request,
                                                         const TrustedKeySet& keys,
                                                         std::span<const std::string> capabilities,
                                                         std::string_view issuer,
                                                         std::uint64_t now) {
  if (body.size() > kMaxCheckinReplyBytes) return Err{CheckinFailure::TooLarge};
  BW_TRY(auto read, read_checkin_reply(body));
  CheckinReply& r = read;
  BW_TRY_STATUS(check_checkin_signature(r, keys));

  // The expected intent is computed from the request itself, so a reply must match what was asked
  // and not just repeat the request id.
  BW_TRY(auto intent, checkin_request_intent(request));
  const bool matches = r.typ == kCheckinReplyTyp && r.schema_version == 2 && r.issuer == issuer &&
                       r.audience == kServiceAudience && r.product_id == kServiceProductId &&
                       r.session_id == request.session_id &&
                       r.activation_epoch == request.activation_epoch &&
                       r.request_id == request.request_id && r.request_intent == intent &&
                       is_known_session_state(r.session_state);
  if (!matches) return Err{CheckinFailure::Mismatch};

  if (r.accepted_capability) {
    // Compares two optionals: a request that asked for nothing never equals a present capability.
    // The reverse is allowed, and a reply may leave out a capability that was asked for.
    const bool asked = request.payload.accept_capability == r.accepted_capability;
    const bool held = std::find(capabilities.begin(), capabilities.end(),
                                *r.accepted_capability) != capabilities.end();
    if (!asked || !held) return Err{CheckinFailure::Capability};
  }

  // The allowance is added to one side, not subtracted from the other, so small unsigned times
  // cannot wrap around, and the sums saturate. With 5 s, a request issued at 1000 and now = 1010,
  // issue times 995 to 1015 pass and 994 or 1016 fail; an expiry of 1010 is already too late.
  // ready_until is held against issued_at only, so it may lie before `now`.
  const bool current =
      saturating_add(r.issued_at, kCheckinClockAllowance) >= request.issued_at &&
      r.issued_at <= saturating_add(now, kCheckinClockAllowance) && r.issued_at < r.expires_at &&
      now < r.expires_at && (!r.ready_until || *r.ready_until > r.issued_at);
  if (!current) return Err{CheckinFailure::TimeWindow};

  VerifiedCheckinReply verified;
  verified.ready_until = r.ready_until;
  // Moving out of `r` has to come last, as the signature check reads these lists.
  verified.commands = std::move(r.commands);
  verified.transfers = std::move(r.transfers);
  // The state is one of three known texts by now, so anything but "active" is "ended" or
  // "transferring".
  verified.ended_or_transferring = r.session_state != "active";
  verified.accepted_capability = std::move(r.accepted_capability);
  return verified;
}

}  // namespace bw
