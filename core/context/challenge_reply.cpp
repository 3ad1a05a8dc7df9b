#include "core/context/challenge_reply.h"

#include "core/context/record_json.h"
#include "core/context/sensitive_text.h"
#include "core/json/canonical_json.h"
#include "core/json/strict_json.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/signature_text.h"
#include "core/protocol/value_formats.h"
#include "core/util/hex.h"

namespace bw {

std::optional<ChallengeReply> challenge_reply_from_value(const Json& value) {
  auto m = record_members(
      value, {"typ", "schema_version", "issuer", "audience", "product_id", "account_id",
              "session_id", "activation_epoch", "request_id", "issued_at", "expires_at",
              "signing_key_id", "signature", "purpose", "provider", "grant_id", "provider_userid",
              "scope", "challenge_id", "dispatch_deadline", "maximum_provider_calls"});
  if (!m) return std::nullopt;
  const auto& v = *m;
  ChallengeReply r;
  bool ok = true;
  auto text = [&](std::size_t i, std::string& out) {
    auto t = read_text(*v[i]);
    if (!t) ok = false; else out = std::move(*t);
  };
  auto number = [&](std::size_t i, std::uint64_t max) -> std::uint64_t {
    auto n = read_unsigned(*v[i], max);
    if (!n) ok = false;
    return n.value_or(0);
  };
  text(0, r.typ);
  r.schema_version = static_cast<std::uint32_t>(number(1, UINT32_MAX));
  text(2, r.issuer);
  text(3, r.audience);
  text(4, r.product_id);
  text(5, r.account_id);
  text(6, r.session_id);
  r.activation_epoch = number(7, UINT64_MAX);
  text(8, r.request_id);
  r.issued_at = number(9, UINT64_MAX);
  r.expires_at = number(10, UINT64_MAX);
  text(11, r.signing_key_id);
  text(12, r.signature);
  text(13, r.purpose);
  text(14, r.provider);
  text(15, r.grant_id);
  text(16, r.provider_userid);
  auto scope = scope_list_from_value(*v[17]);
  if (!scope) ok = false; else r.scope = std::move(*scope);
  text(18, r.challenge_id);
  r.dispatch_deadline = number(19, UINT64_MAX);
  r.maximum_provider_calls = static_cast<std::uint32_t>(number(20, UINT32_MAX));
  if (!ok) return std::nullopt;
  return r;
}

ContextResult<ChallengeReply> decode_context_challenge_reply(std::string_view bytes) {
  if (bytes.size() > kMaxContextReplyBytes) return Err{ContextFailure::Malformed};
  auto tree = parse_strict_json(bytes);
  if (!tree) return Err{ContextFailure::Malformed};
  auto reply = challenge_reply_from_value(*tree);
  if (!reply) return Err{ContextFailure::Malformed};
  return std::move(*reply);
}

Json challenge_reply_to_value(const ChallengeReply& r) {
  Json v = Json::object();
  v["typ"] = r.typ;
  v["schema_version"] = r.schema_version;
  v["issuer"] = r.issuer;
  v["audience"] = r.audience;
  v["product_id"] = r.product_id;
  v["account_id"] = r.account_id;
  v["session_id"] = r.session_id;
  v["activation_epoch"] = r.activation_epoch;
  v["request_id"] = r.request_id;
  v["issued_at"] = r.issued_at;
  v["expires_at"] = r.expires_at;
  v["signing_key_id"] = r.signing_key_id;
  v["signature"] = r.signature;
  v["purpose"] = r.purpose;
  v["provider"] = r.provider;
  v["grant_id"] = r.grant_id;
  v["provider_userid"] = r.provider_userid;
  v["scope"] = scope_list_to_value(r.scope);
  v["challenge_id"] = r.challenge_id;
  v["dispatch_deadline"] = r.dispatch_deadline;
  v["maximum_provider_calls"] = r.maximum_provider_calls;
  return v;
}

bool write_challenge_reply(std::string& out, const ChallengeReply& r) {
  bool ok = true;
  bool first = true;
  auto name = [&](std::string_view n) {
    out += first ? "{" : ",";
    first = false;
    append_json_name(out, n);
  };
  auto text = [&](std::string_view n, const std::string& t) {
    name(n);
    ok = append_json_text(out, t) && ok;
  };
  auto number = [&](std::string_view n, std::uint64_t x) {
    name(n);
    append_json_u64(out, x);
  };
  text("typ", r.typ);
  number("schema_version", r.schema_version);
  text("issuer", r.issuer);
  text("audience", r.audience);
  text("product_id", r.product_id);
  text("account_id", r.account_id);
  text("session_id", r.session_id);
  number("activation_epoch", r.activation_epoch);
  text("request_id", r.request_id);
  number("issued_at", r.issued_at);
  number("expires_at", r.expires_at);
  text("signing_key_id", r.signing_key_id);
  text("signature", r.signature);
  text("purpose", r.purpose);
  text("provider", r.provider);
  text("grant_id", r.grant_id);
  text("provider_userid", r.provider_userid);
  name("scope");
  ok = write_scope_list(out, r.scope) && ok;
  text("challenge_id", r.challenge_id);
  number("dispatch_deadline", r.dispatch_deadline);
  number("maximum_provider_calls", r.maximum_provider_calls);
  out += '}';
  return ok;
}

ContextStatus check_challenge_reply_header(const ChallengeReply& r, std::string_view issuer) {
  // The epoch is carried unsigned; the protocol's range is that of a signed
  // 64-bit value, so the upper bound is checked as well.
  const bool ok = r.schema_version == 2 && r.issuer == issuer && r.audience == kContextAudience &&
                  r.product_id == kContextProductId && is_context_identifier(r.account_id) &&
                  is_lower_hex(r.session_id, 32) && r.activation_epoch >= 1 &&
                  r.activation_epoch <= kMaxProtocolTime && is_opaque_id(r.request_id) &&
                  r.expires_at <= kMaxProtocolTime && r.issued_at < r.expires_at;
  if (!ok) return Err{ContextFailure::Invalid};
  return Ok<ContextFailure>();
}

ContextStatus check_context_challenge_reply(const ChallengeReply& r, std::string_view issuer) {
  if (auto header = check_challenge_reply_header(r, issuer); !header) return header;
  const bool ok = r.typ == kContextChallengeTyp && r.purpose == kContextChallengePurpose &&
                  r.provider == kContextProvider && is_lower_hex(r.grant_id, 32) &&
                  is_positive_u64_text(r.provider_userid) && is_valid_rig_scope_list(r.scope) &&
                  is_lower_hex(r.challenge_id, 64) &&
                  r.maximum_provider_calls == kMaximumProviderCalls &&
                  r.dispatch_deadline == r.expires_at &&
                  r.dispatch_deadline <= saturating_add(r.issued_at, kChallengeDispatchWindow);
  if (!ok) return Err{ContextFailure::Invalid};
  return Ok<ContextFailure>();
}

ContextStatus verify_service_reply_signature(const ChallengeReply& r, std::string_view issuer,
                                             const TrustedKeySet& keys) {
  if (auto header = check_challenge_reply_header(r, issuer); !header) return header;
  const Ed25519PublicKey* key = keys.find(r.signing_key_id);
  if (keys.empty() || key == nullptr) return Err{ContextFailure::Signature};
  auto signature = decode_signature_text(r.signature);
  if (!signature) return Err{ContextFailure::Signature};
  auto bytes = canonical_signing_bytes(challenge_reply_to_value(r));
  if (!bytes) return Err{ContextFailure::Malformed};
  if (!verify_ed25519_strict(*key, bytes.value(), *signature)) return Err{ContextFailure::Signature};
  return check_context_challenge_reply(r, issuer);
}

}  // namespace bw
