/*
 * Handles the signed record of a collection that is still open, which carries the saved collect
 * record as text in its stored field. The member reader, JSON writer and value tree also serve the
 * completed record, which nests this one. Making and decoding both end in the same verification,
 * which hands back the decoded saved record so that a caller need not decode it again. Signing
 * works on the value tree, while storage uses the compact text.
 */
#include "profile/side_records/context_pending.h"

#include <utility>

#include "core/json/record_reader.h"
#include "core/json/strict_json.h"
#include "core/util/hex.h"
#include "profile/signed_records/record_signing.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {

// Appends one complete object to the caller's writer, so it works both as a whole text and as a
// nested value. No size limit applies here; the encoders check the finished text.
void write_context_pending_json(CompactWriter& w, const ContextPending& r) {
  w.begin_object()
      .key("domain").text(r.domain)
      .key("key_hash").text(r.key_hash)
      .key("reservation").text(r.reservation)
      .key("stored").text(r.stored)
      .key("signature").text(r.signature)
      .end_object();
}

// Reads members without checking domain, hashes or signature, so a returned record is still
// unverified.
std::optional<ContextPending> read_context_pending_record(const Json& value) {
  auto m = read_record_members(value, {"domain", "key_hash", "reservation", "stored", "signature"});
  if (!m) return std::nullopt;
  // The numbers below are positions in the name list above. The reader remembers a failure, so one
  // ok() test covers all five reads.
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

// Holds the same members as the JSON writer. A member added to only one of them would be stored
// without being signed, or signed without being stored.
Json context_pending_to_value(const ContextPending& r) {
  Json v = Json::object();
  v["domain"] = r.domain;
  v["key_hash"] = r.key_hash;
  v["reservation"] = r.reservation;
  v["stored"] = r.stored;
  v["signature"] = r.signature;
  return v;
}

const SignedRecordKind<ContextPending>& context_pending_kind() {
  // Built at compile time and shared, so the returned reference stays valid for the whole run.
  static constexpr auto kind =
      SignedRecordKind<ContextPending>::tree<&context_pending_to_value>(&ContextPending::signature);
  return kind;
}

ProfileResult<std::string> sign_context_pending(const ContextPending& r,
                                                const Ed25519KeyPair& key) {
  return context_pending_kind().signature_of(r, key);
}

ProfileResult<std::string> encode_context_pending_text(const ContextPending& r) {
  CompactWriter w;
  write_context_pending_json(w, r);
  auto text = w.take_plain();
  if (!text) return profile_error(ProfileErrorKind::Corrupt);
  // A text of exactly the limit passes; only a longer one is Overflow.
  if (text->size() > kMaxContextPendingTextBytes) return profile_error(ProfileErrorKind::Overflow);
  return std::move(*text);
}

// Checks run from the cheap field tests to the signature and then the stored text. A wrong domain
// is Binding here, whereas the completed record reports its own as Corrupt.
ProfileResult<Saved> verify_context_pending_record(const ContextPending& r,
                                                   const InstallationVerifier& verifier,
                                                   std::string_view issuer) {
  // Both hashes must be exactly 64 lowercase hex digits, the length of 32 bytes; uppercase digits
  // are refused.
  if (r.domain != kContextPendingDomain || !is_lower_hex(r.key_hash, 64) ||
      !is_lower_hex(r.reservation, 64)) {
    return profile_error(ProfileErrorKind::Binding);
  }
  BW_TRY_STATUS(encode_context_pending_text(r));
  BW_TRY_STATUS(context_pending_kind().verify_signature(r, verifier));
  // Reached only after the signature holds. The stored text must also decode under the
  // installation's public key and this issuer; any failure there becomes Binding, whatever its
  // cause.
  auto saved = decode_saved_context_collect(r.stored, verifier.public_key(), issuer);
  if (!saved) return profile_error(ProfileErrorKind::Binding);
  return std::move(*saved);
}

ProfileResult<ContextPending> decode_context_pending_text(std::string_view text,
                                                          const InstallationVerifier& verifier,
                                                          std::string_view issuer) {
  if (text.size() > kMaxContextPendingTextBytes) return profile_error(ProfileErrorKind::Corrupt);
  const auto value = parse_strict_json(text);
  if (!value) return profile_error(ProfileErrorKind::Corrupt);
  auto record = read_context_pending_record(*value);
  if (!record) return profile_error(ProfileErrorKind::Corrupt);
  // Only the error matters here; the saved record that verification returns is dropped, and
  // callers get the pending record with its stored text.
  BW_TRY_STATUS(verify_context_pending_record(*record, verifier, issuer));
  return std::move(*record);
}

ProfileResult<ContextPending> make_context_pending(std::string_view key_hash,
                                                   std::string_view reservation, const Saved& saved,
                                                   const Ed25519KeyPair& key,
                                                   const InstallationVerifier& verifier,
                                                   std::string_view issuer) {
  // Encoded before signing because the signature covers this text. Verification then decodes it
  // again, so a saved record that cannot be read back is refused at creation.
  auto stored = encode_saved_context_collect(saved);
  if (!stored) return profile_error(ProfileErrorKind::Corrupt);
  ContextPending r;
  r.domain = kContextPendingDomain;
  r.key_hash = key_hash;
  r.reservation = reservation;
  r.stored = std::move(*stored);
  const auto verify = [issuer](const ContextPending& record, const InstallationVerifier& with) {
    auto checked = verify_context_pending_record(record, with, issuer);
    return checked ? ProfileStatus(Ok<ProfileError>()) : ProfileStatus(Err{checked.error()});
  };
  // Signs with key but checks with verifier, so a key that does not belong to the profile's
  // installation fails here instead of on a later read.
  BW_TRY_STATUS(context_pending_kind().sign(r, key, verifier, verify));
  return r;
}

}  // namespace bw
