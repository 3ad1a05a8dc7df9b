#include "core/context/saved_collect.h"

#include "core/json/compact_writer.h"
#include "core/json/record_reader.h"
#include "core/util/saturating.h"
#include "core/json/canonical_json.h"
#include "core/json/strict_json.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/signature_text.h"
#include "core/protocol/value_formats.h"
#include "core/util/hex.h"
#include "core/util/sha.h"

namespace bw {

Json saved_collect_to_value(const Saved& s) {
  Json v = Json::object();
  v["schema_version"] = s.schema_version;
  v["installation_id"] = s.installation_id;
  v["challenge"] = challenge_reply_to_value(s.challenge);
  v["collect_request_id"] = s.collect_request_id;
  v["collect_issued_at"] = s.collect_issued_at;
  v["collect_intent"] = s.collect_intent;
  v["signature"] = s.signature;
  return v;
}

ContextResult<std::string> saved_collect_signing_bytes(const Saved& saved) {
  auto bytes = canonical_signing_bytes(saved_collect_to_value(saved));
  if (!bytes) return Err{ContextFailure::Malformed};
  return std::move(bytes).value();
}

ContextResult<std::string> saved_collect_digest(const Saved& saved) {
  BW_TRY(auto bytes, saved_collect_signing_bytes(saved));
  return sha256_hex(bytes);
}

ContextStatus sign_saved_context_collect(Saved& saved, const InstallationSigner& signer) {
  BW_TRY(auto bytes, saved_collect_signing_bytes(saved));
  saved.signature = encode_signature_text(signer.sign(bytes));
  return Ok<ContextFailure>();
}

ContextResult<std::string> encode_saved_context_collect(const Saved& s) {
  CompactWriter w;
  w.begin_object();
  w.key("schema_version").u64(s.schema_version);
  w.key("installation_id").text(s.installation_id);
  w.key("challenge");
  write_challenge_reply(w, s.challenge);
  w.key("collect_request_id").text(s.collect_request_id);
  w.key("collect_issued_at").u64(s.collect_issued_at);
  w.key("collect_intent").text(s.collect_intent);
  w.key("signature").text(s.signature);
  w.end_object();
  auto out = w.take_plain();
  if (!out || out->size() > kMaxContextRequestBytes) return Err{ContextFailure::Malformed};
  return std::move(*out);
}

namespace {

std::optional<Saved> saved_from_value(const Json& value) {
  auto m = read_record_members(value, {"schema_version", "installation_id", "challenge",
                                  "collect_request_id", "collect_issued_at", "collect_intent",
                                  "signature"});
  if (!m) return std::nullopt;
  const auto& v = *m;
  auto schema = read_u32(v[0]);
  auto installation_id = read_text(v[1]);
  auto challenge = challenge_reply_from_value(*v[2]);
  auto request_id = read_text(v[3]);
  auto issued_at = read_u64(v[4]);
  auto intent = read_text(v[5]);
  auto signature = read_text(v[6]);
  if (!schema || !installation_id || !challenge || !request_id || !issued_at || !intent ||
      !signature) {
    return std::nullopt;
  }
  return Saved{static_cast<std::uint32_t>(*schema), std::move(*installation_id),
               std::move(*challenge), std::move(*request_id), *issued_at, std::move(*intent),
               std::move(*signature)};
}

}  // namespace

ContextResult<Saved> decode_saved_context_collect(std::string_view bytes,
                                                  const Ed25519PublicKey& key,
                                                  std::string_view issuer) {
  if (bytes.size() > kMaxContextRequestBytes) return Err{ContextFailure::Malformed};
  auto tree = parse_strict_json(bytes);
  if (!tree) return Err{ContextFailure::Malformed};
  auto saved = saved_from_value(*tree);
  if (!saved) return Err{ContextFailure::Malformed};
  BW_TRY_STATUS(verify_saved_context_collect(*saved, key, issuer));
  return std::move(*saved);
}

ContextStatus verify_saved_context_collect(const Saved& s, const Ed25519PublicKey& key,
                                           std::string_view issuer) {
  if (s.schema_version != 1) return Err{ContextFailure::Binding};
  if (s.installation_id != installation_hash_of(key)) return Err{ContextFailure::Binding};
  if (!is_opaque_id(s.collect_request_id)) return Err{ContextFailure::Binding};
  if (!is_lower_hex(s.collect_intent, 64)) return Err{ContextFailure::Binding};
  if (s.collect_issued_at < saturating_sub(s.challenge.issued_at, kClockAllowance) ||
      s.collect_issued_at >= s.challenge.dispatch_deadline) {
    return Err{ContextFailure::Binding};
  }
  BW_TRY_STATUS(check_context_challenge_reply(s.challenge, issuer));
  auto signature = decode_signature_text(s.signature);
  if (!signature) return Err{ContextFailure::Signature};
  BW_TRY(auto bytes, saved_collect_signing_bytes(s));
  if (!verify_ed25519_strict(key, bytes, *signature)) return Err{ContextFailure::Signature};
  return Ok<ContextFailure>();
}

bool saved_collect_is_current(const PendingContextCollect& pending,
                              const InstallationSigner& signer, std::uint64_t now,
                              std::string_view issuer) {
  const Saved& s = pending.saved;
  if (s.installation_id != signer.installation_hash()) return false;
  if (s.challenge.session_id != signer.session_id()) return false;
  if (s.challenge.activation_epoch != signer.activation_epoch()) return false;
  if (now < saturating_sub(s.collect_issued_at, kClockAllowance)) return false;
  if (now >= s.challenge.dispatch_deadline) return false;
  return verify_saved_context_collect(s, signer.public_key(), issuer).ok();
}

bool saved_collect_digest_matches(std::string_view saved_digest, const Saved& saved) {
  auto digest = saved_collect_digest(saved);
  return digest.ok() && *digest == saved_digest;
}

}  // namespace bw
