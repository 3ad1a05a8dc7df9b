#include "core/checkin/session_start_reply.h"

#include <array>

#include "core/checkin/session_start_values.h"
#include "core/controller/controller_shared.h"
#include "core/json/canonical_json.h"
#include "core/json/record_reader.h"
#include "core/json/strict_json.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/service_identity.h"
#include "core/protocol/signature_text.h"
#include "core/util/saturating.h"

namespace bw {
namespace {

constexpr std::array<MemberRule, 15> kSessionStartReplyRules{{
    {"schema_version"},
    {"typ"},
    {"issuer"},
    {"audience"},
    {"product_id"},
    {"installation_id"},
    {"request_id"},
    {"startup_nonce"},
    {"account_id"},
    {"session_id"},
    {"activation_epoch"},
    {"issued_at"},
    {"expires_at"},
    {"signing_key_id"},
    {"signature"},
}};

CheckinStatus check_session_start_signature(const SessionStartReply& r, const TrustedKeySet& keys) {
  const auto key = find_verification_key(keys, r.signing_key_id);
  if (!key) return Err{CheckinFailure::Signature};
  const auto signature = decode_signature_text(r.signature);
  if (!signature) return Err{CheckinFailure::Signature};
  const auto message = canonical_signing_bytes(session_start_reply_to_value(r));
  if (!message) return Err{CheckinFailure::Malformed};
  if (!verify_ed25519_strict(*key, *message, *signature)) return Err{CheckinFailure::Signature};
  return Ok<CheckinFailure>();
}

}  // namespace

CheckinResult<SessionStartReply> read_session_start_reply(std::string_view body) {
  auto value = parse_strict_json(body);
  if (!value) return Err{CheckinFailure::Malformed};
  auto members = read_record_members(*value, kSessionStartReplyRules, kSessionStartReplyRules.size());
  if (!members) return Err{CheckinFailure::Malformed};
  const auto& m = *members;
  SessionStartReply r;
  const auto schema = read_u32(m[0]);
  const bool read = schema && take_text(m[1], r.typ) && take_text(m[2], r.issuer) &&
                    take_text(m[3], r.audience) && take_text(m[4], r.product_id) &&
                    take_text(m[5], r.installation_id) && take_text(m[6], r.request_id) &&
                    take_text(m[7], r.startup_nonce) && take_text(m[8], r.account_id) &&
                    take_text(m[9], r.session_id) && take_u64(m[10], r.activation_epoch) &&
                    take_u64(m[11], r.issued_at) && take_u64(m[12], r.expires_at) &&
                    take_text(m[13], r.signing_key_id) && take_text(m[14], r.signature);
  if (!read) return Err{CheckinFailure::Malformed};
  r.schema_version = *schema;
  return r;
}

Json session_start_reply_to_value(const SessionStartReply& r) {
  Json v = Json::object();
  v["schema_version"] = r.schema_version;
  v["typ"] = r.typ;
  v["issuer"] = r.issuer;
  v["audience"] = r.audience;
  v["product_id"] = r.product_id;
  v["installation_id"] = r.installation_id;
  v["request_id"] = r.request_id;
  v["startup_nonce"] = r.startup_nonce;
  v["account_id"] = r.account_id;
  v["session_id"] = r.session_id;
  v["activation_epoch"] = r.activation_epoch;
  v["issued_at"] = r.issued_at;
  v["expires_at"] = r.expires_at;
  v["signing_key_id"] = r.signing_key_id;
  v["signature"] = r.signature;
  return v;
}

CheckinResult<VerifiedSessionStart> verify_session_start_reply(std::string_view body,
                                                               const SessionStartRequest& request,
                                                               const TrustedKeySet& keys, std::string_view issuer,
                                                               std::uint64_t now) {
  if (body.size() > kMaxSessionStartReplyBytes) return Err{CheckinFailure::TooLarge};
  BW_TRY(auto read, read_session_start_reply(body));
  SessionStartReply& r = read;
  BW_TRY_STATUS(check_session_start_signature(r, keys));

  const bool matches = r.typ == kSessionStartReplyTyp && r.schema_version == kSessionStartSchemaVersion &&
                       r.issuer == issuer && r.audience == kServiceAudience &&
                       r.product_id == kServiceProductId && r.installation_id == request.installation_id &&
                       r.request_id == request.request_id && r.startup_nonce == request.startup_nonce &&
                       are_account_session_values_valid(r.account_id, r.startup_nonce, r.session_id,
                                                        r.activation_epoch) &&
                       r.activation_epoch <= kMaxSignedU64;
  if (!matches) return Err{CheckinFailure::Mismatch};

  const bool current = r.issued_at <= saturating_add(now, kSessionStartClockAllowance) &&
                       r.issued_at < r.expires_at && now < r.expires_at;
  if (!current) return Err{CheckinFailure::TimeWindow};

  return VerifiedSessionStart{std::move(r.account_id), std::move(r.startup_nonce), std::move(r.session_id),
                              r.activation_epoch, r.expires_at};
}

}  // namespace bw
