/*
 * Reads, writes and checks the service's signed challenge reply. Bytes pass a size limit and the
 * strict parser, become a value tree and then a record whose members have the right types but are
 * not yet judged. Full verification takes the envelope first, the signature second and the
 * challenge's own content last. The signed bytes are made from a tree rebuilt out of the record,
 * so the reader and the tree builder must agree on every member.
 */
#include "core/context/challenge_reply.h"

#include "core/json/compact_writer.h"
#include "core/json/record_reader.h"
#include "core/util/saturating.h"
#include "core/protocol/sensitive_text.h"
#include "core/context/service_reply.h"
#include "core/json/strict_json.h"
#include "core/protocol/value_formats.h"
#include "core/util/hex.h"

namespace bw {

std::optional<ChallengeReply> challenge_reply_from_value(const Json& value) {
  // The order of these names fixes the indices used below: the envelope fills 0 to 12, so purpose
  // is 13 and maximum_provider_calls is 20. Moving a name shifts the indices of those around it.
  auto m = read_record_members(
      value, {"typ", "schema_version", "issuer", "audience", "product_id", "account_id",
              "session_id", "activation_epoch", "request_id", "issued_at", "expires_at",
              "signing_key_id", "signature", "purpose", "provider", "grant_id", "provider_userid",
              "scope", "challenge_id", "dispatch_deadline", "maximum_provider_calls"});
  if (!m) return std::nullopt;
  RecordReader in(*m);
  ChallengeReply r;
  read_service_reply_envelope(in, r);
  in.text(13, r.purpose);
  in.text(14, r.provider);
  in.text(15, r.grant_id);
  in.text(16, r.provider_userid);
  auto scope = scope_list_from_value(in.at(17));
  // A bad scope is only noted in the reader here; the ok() test at the end turns it, like the
  // other failures, into an empty result.
  if (!scope) in.refuse(); else r.scope = std::move(*scope);
  in.text(18, r.challenge_id);
  r.dispatch_deadline = in.number(19, UINT64_MAX);
  // The bound handed to number() is the width of the field, so the cast loses no bits in a reply
  // that passes ok().
  r.maximum_provider_calls = static_cast<std::uint32_t>(in.number(20, UINT32_MAX));
  if (!in.ok()) return std::nullopt;
  return r;
}

ContextResult<ChallengeReply> decode_context_challenge_reply(std::string_view bytes) {
  // Tested before parsing, so an oversized text costs no parser work.
  if (bytes.size() > kMaxContextReplyBytes) return Err{ContextFailure::Malformed};
  auto tree = parse_strict_json(bytes);
  if (!tree) return Err{ContextFailure::Malformed};
  auto reply = challenge_reply_from_value(*tree);
  if (!reply) return Err{ContextFailure::Malformed};
  return std::move(*reply);
}

Json challenge_reply_to_value(const ChallengeReply& r) {
  Json v = Json::object();
  service_reply_envelope_to_value(v, r);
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

// Writes the members in declaration order, the order in which the array form is read. The
// signature check does not use this text; it works from challenge_reply_to_value.
void write_challenge_reply(CompactWriter& w, const ChallengeReply& r) {
  w.begin_object();
  w.key("typ").text(r.typ);
  w.key("schema_version").u64(r.schema_version);
  w.key("issuer").text(r.issuer);
  w.key("audience").text(r.audience);
  w.key("product_id").text(r.product_id);
  w.key("account_id").text(r.account_id);
  w.key("session_id").text(r.session_id);
  w.key("activation_epoch").u64(r.activation_epoch);
  w.key("request_id").text(r.request_id);
  w.key("issued_at").u64(r.issued_at);
  w.key("expires_at").u64(r.expires_at);
  w.key("signing_key_id").text(r.signing_key_id);
  w.key("signature").text(r.signature);
  w.key("purpose").text(r.purpose);
  w.key("provider").text(r.provider);
  w.key("grant_id").text(r.grant_id);
  w.key("provider_userid").text(r.provider_userid);
  w.key("scope");
  write_scope_list(w, r.scope);
  w.key("challenge_id").text(r.challenge_id);
  w.key("dispatch_deadline").u64(r.dispatch_deadline);
  w.key("maximum_provider_calls").u64(r.maximum_provider_calls);
  w.end_object();
}

bool write_challenge_reply(std::string& out, const ChallengeReply& r) {
  CompactWriter w;
  write_challenge_reply(w, r);
  // The text is taken whole before anything is appended, so on false `out` still holds just what
  // it held before.
  auto text = w.take_plain();
  if (!text) return false;
  out += *text;
  return true;
}

ContextStatus check_challenge_reply_header(const ChallengeReply& r, std::string_view issuer) {
  if (!is_valid_service_reply_envelope(r, issuer, kMaxProtocolTime)) {
    return Err{ContextFailure::Invalid};
  }
  return Ok<ContextFailure>();
}

ContextStatus check_context_challenge_reply(const ChallengeReply& r, std::string_view issuer) {
  BW_TRY_STATUS(check_challenge_reply_header(r, issuer));
  // The deadline must equal expires_at and lie at most 30 after issued_at. With issued_at 1,000 a
  // deadline of 1,030 passes and 1,031 fails; as the header check has already required issued_at <
  // expires_at, the reply lasts from 1 to 30.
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
  // A broken envelope is reported as Invalid before a key is looked up. The content check at the
  // end runs the same header rules again, because it can also be called on its own.
  BW_TRY_STATUS(check_challenge_reply_header(r, issuer));
  BW_TRY_STATUS(verify_service_signature(challenge_reply_to_value(r), r.signing_key_id,
                                         r.signature, keys));
  return check_context_challenge_reply(r, issuer);
}

}  // namespace bw
