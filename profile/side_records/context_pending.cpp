#include "profile/side_records/context_pending.h"

#include <utility>

#include "core/json/canonical_json.h"
#include "core/json/record_reader.h"
#include "core/json/strict_json.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/signature_text.h"
#include "core/util/hex.h"

namespace bw {

void write_context_pending_json(CompactWriter& w, const ContextPending& r) {
  w.begin_object()
      .key("domain").text(r.domain)
      .key("key_hash").text(r.key_hash)
      .key("reservation").text(r.reservation)
      .key("stored").text(r.stored)
      .key("signature").text(r.signature)
      .end_object();
}

std::optional<ContextPending> read_context_pending_record(const Json& value) {
  auto m = read_record_members(value, {"domain", "key_hash", "reservation", "stored", "signature"});
  if (!m) return std::nullopt;
  RecordReader in(*m);
  ContextPending r;
  in.text(0, r.domain);
  in.text(1, r.key_hash);
  in.text(2, r.reservation);
  in.text(3, r.stored);
  in.text(4, r.signature);
  if (!in.ok()) return std::nullopt;
  return r;
}

Json context_pending_to_value(const ContextPending& r) {
  Json v = Json::object();
  v["domain"] = r.domain;
  v["key_hash"] = r.key_hash;
  v["reservation"] = r.reservation;
  v["stored"] = r.stored;
  v["signature"] = r.signature;
  return v;
}

ProfileResult<std::string> context_pending_signing_bytes(const ContextPending& r) {
  auto bytes = canonical_signing_bytes(context_pending_to_value(r));
  if (!bytes) return profile_error(ProfileErrorKind::Corrupt);
  return std::move(*bytes);
}

ProfileResult<std::string> sign_context_pending(const ContextPending& r,
                                                const Ed25519KeyPair& key) {
  auto message = context_pending_signing_bytes(r);
  if (!message) return Err{message.error()};
  return encode_signature_text(key.sign(*message));
}

ProfileResult<std::string> encode_context_pending_text(const ContextPending& r) {
  CompactWriter w;
  write_context_pending_json(w, r);
  auto text = w.take_plain();
  if (!text) return profile_error(ProfileErrorKind::Corrupt);
  if (text->size() > kMaxContextPendingTextBytes) return profile_error(ProfileErrorKind::Overflow);
  return std::move(*text);
}

ProfileResult<Saved> verify_context_pending_record(const ContextPending& r,
                                                   const Ed25519PublicKey& installation_key,
                                                   std::string_view issuer) {
  if (r.domain != kContextPendingDomain || !is_lower_hex(r.key_hash, 64) ||
      !is_lower_hex(r.reservation, 64)) {
    return profile_error(ProfileErrorKind::Binding);
  }
  if (auto encoded = encode_context_pending_text(r); !encoded) return Err{encoded.error()};
  const auto signature = decode_signature_text(r.signature);
  if (!signature) return profile_error(ProfileErrorKind::Corrupt);
  const auto message = context_pending_signing_bytes(r);
  if (!message) return Err{message.error()};
  if (!verify_ed25519_strict_memoized(installation_key, *message, *signature)) {
    return profile_error(ProfileErrorKind::Binding);
  }
  auto saved = decode_saved_context_collect(r.stored, installation_key, issuer);
  if (!saved) return profile_error(ProfileErrorKind::Corrupt);
  return std::move(*saved);
}

ProfileResult<ContextPending> decode_context_pending_text(std::string_view text,
                                                          const Ed25519PublicKey& installation_key,
                                                          std::string_view issuer) {
  if (text.size() > kMaxContextPendingTextBytes) return profile_error(ProfileErrorKind::Corrupt);
  const auto value = parse_strict_json(text);
  if (!value) return profile_error(ProfileErrorKind::Corrupt);
  auto record = read_context_pending_record(*value);
  if (!record) return profile_error(ProfileErrorKind::Corrupt);
  if (auto verified = verify_context_pending_record(*record, installation_key, issuer);
      !verified) {
    return Err{verified.error()};
  }
  return std::move(*record);
}

}  // namespace bw
