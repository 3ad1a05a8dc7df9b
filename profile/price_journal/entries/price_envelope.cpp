/*
 * Writes an envelope as stored JSON text, reads it back, signs and verifies it, and checks how the
 * envelopes of one execution link up. Reading goes from the parse through the member checks to the
 * signature; signing starts from an empty signature, fills it, verifies the result and then tries
 * to write the stored text. Links rest on a hash of that stored text. The signature covers other
 * bytes, built from a value tree, so a new member has to go into both forms.
 */
#include "profile/price_journal/entries/price_envelope.h"

#include <array>

#include "core/json/byte_string_json.h"
#include "core/json/compact_writer.h"
#include "core/json/strict_json.h"
#include "core/util/hex.h"
#include "core/util/sha.h"
#include "profile/signed_records/record_signing.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {
namespace {

// parse_price_envelope reads these by position, with the payload at 4 and the signature at 5, so a
// name moved here needs its index moved there.
constexpr std::array<std::string_view, 6> kMembers = {
    "domain", "execution_id", "previous_digest", "recorded_at", "payload", "signature"};

}  // namespace

// The key order is part of the format: the digest is taken over this text, so another order would
// break the links that later envelopes already hold.
ProfileResult<std::string> write_price_envelope(const Envelope& e) {
  CompactWriter w;
  w.begin_object();
  w.key("domain").text(e.domain);
  w.key("execution_id").text(e.execution_id);
  w.key("previous_digest").text(e.previous_digest);
  w.key("recorded_at").u64(e.recorded_at);
  w.key("payload");
  write_payload_json(w, e.payload);
  w.key("signature").text(e.signature);
  w.end_object();
  auto text = w.take_plain();
  if (!text) return profile_error(ProfileErrorKind::Corrupt);
  // The limit itself is allowed: 131072 bytes pass and 131073 give Overflow. The parser applies
  // the same bound.
  if (text->size() > kMaxPriceEnvelopeBytes) return profile_error(ProfileErrorKind::Overflow);
  return std::move(*text);
}

// The hashed text includes the signature, so a link can be taken only once the envelope before it
// has its final signature.
ProfileResult<std::string> price_envelope_digest(const Envelope& envelope) {
  BW_TRY(auto text, write_price_envelope(envelope));
  return sha256_hex(text);
}

namespace {

ProfileResult<std::string> price_envelope_bytes(const Envelope& e) {
  // The byte strings stay one binary node each instead of a node per byte;
  // the bytes written are those of the same tree with each byte string an
  // array of numbers.
  Json v = Json::object();
  v["domain"] = e.domain;
  v["execution_id"] = e.execution_id;
  v["previous_digest"] = e.previous_digest;
  v["recorded_at"] = e.recorded_at;
  v["payload"] = payload_to_byte_string_value(e.payload);
  v["signature"] = e.signature;
  auto bytes = canonical_signing_bytes_with_byte_strings(v);
  if (!bytes) return profile_error(ProfileErrorKind::Corrupt);
  return std::move(*bytes);
}

}  // namespace

// Ties the byte builder to the signature member, so that signing and verifying work on the same
// bytes. The static object keeps the returned reference valid.
const SignedRecordKind<Envelope>& price_envelope_kind() {
  static constexpr SignedRecordKind<Envelope> kind{&price_envelope_bytes, &Envelope::signature};
  return kind;
}

ProfileResult<Envelope> parse_price_envelope(std::string_view stored) {
  const auto corrupt = profile_error(ProfileErrorKind::Corrupt);
  if (stored.empty() || stored.size() > kMaxPriceEnvelopeBytes) return corrupt;
  // The payload's byte strings (members of the object at depth 2) are read
  // straight into bytes.
  auto tree = parse_json_with_rules(stored, strict_rules_with_byte_strings(kPayloadByteStringMembers, 2));
  if (!tree) return corrupt;
  auto m = pick_members(*tree, kMembers, UnknownMembers::Refuse);
  if (!m) return corrupt;
  // An absent member arrives as a null pointer. Refusing it here makes all six names required and
  // keeps the payload dereference below valid.
  for (const Json* member : *m) {
    if (member == nullptr) return corrupt;
  }
  auto domain = journal_text((*m)[0]);
  auto execution_id = journal_text((*m)[1]);
  auto previous = journal_text((*m)[2]);
  auto recorded_at = journal_u64((*m)[3]);
  auto signature = journal_text((*m)[5]);
  if (!domain || !execution_id || !previous || !recorded_at || !signature) return corrupt;
  auto payload = read_payload(*(*m)[4]);
  if (!payload) return corrupt;
  return Envelope{std::move(*domain),  std::move(*execution_id), std::move(*previous),
                  *recorded_at,        std::move(*payload),      std::move(*signature)};
}

ProfileStatus check_price_envelope_members(const Envelope& e) {
  // An empty previous digest passes because a single envelope does not show its place in the
  // chain; check_envelope_chain demands it in the first cell and refuses a mismatch in later ones.
  if (e.domain != kPriceStateDomain || e.execution_id.empty() || e.recorded_at == 0 ||
      (!e.previous_digest.empty() && !is_digest_text(e.previous_digest))) {
    return profile_error(ProfileErrorKind::Binding);
  }
  return Ok<ProfileError>();
}

ProfileStatus verify_price_envelope(const Envelope& envelope,
                                    const InstallationVerifier& verifier) {
  // Member checks run first, so a wrong domain gives Binding even when the signature is malformed
  // too.
  BW_TRY_STATUS(check_price_envelope_members(envelope));
  return price_envelope_kind().verify_signature(envelope, verifier);
}

ProfileResult<Envelope> read_price_envelope(std::string_view stored,
                                            const InstallationVerifier& verifier) {
  BW_TRY(auto envelope, parse_price_envelope(stored));
  BW_TRY_STATUS(verify_price_envelope(envelope, verifier));
  return envelope;
}

ProfileResult<Envelope> sign_price_envelope(std::string_view execution_id,
                                            std::string_view previous_digest,
                                            std::uint64_t recorded_at, Payload payload,
                                            const Ed25519KeyPair& key,
                                            const InstallationVerifier& verifier) {
  // Refused before the key is used. The form of previous_digest is tested later, by the
  // verify_price_envelope handed to sign.
  if (execution_id.empty() || recorded_at == 0) return profile_error(ProfileErrorKind::Binding);
  Envelope envelope{std::string(kPriceStateDomain), std::string(execution_id),
                    std::string(previous_digest),   recorded_at,
                    std::move(payload),             std::string()};
  BW_TRY_STATUS(price_envelope_kind().sign(envelope, key, verifier, verify_price_envelope));
  // An envelope whose stored text cannot be written is never handed out.
  BW_TRY_STATUS(write_price_envelope(envelope));
  return envelope;
}

ProfileResult<Envelope> sign_next_price_envelope(const Envelope& latest,
                                                 std::uint64_t recorded_at, Payload payload,
                                                 const Ed25519KeyPair& key,
                                                 const InstallationVerifier& verifier) {
  BW_TRY(auto link, next_envelope_link(latest, recorded_at));
  return sign_price_envelope(latest.execution_id, link, recorded_at, std::move(payload), key,
                             verifier);
}

ProfileStatus check_envelope_chain(std::span<const PhaseEnvelope> cells, std::vector<std::string>* digests) {
  const auto binding = profile_error(ProfileErrorKind::Binding);
  if (cells.empty() || cells.front().phase != ExecutionPhase::Prepared) return binding;
  const Envelope* previous = nullptr;
  ExecutionPhase previous_phase = ExecutionPhase::Prepared;
  std::string previous_digest;
  for (const PhaseEnvelope& cell : cells) {
    const Envelope& e = *cell.envelope;
    if (payload_phase(e.payload) != cell.phase) return binding;
    if (previous == nullptr) {
      if (!e.previous_digest.empty()) return binding;
    } else {
      // Phases must strictly rise but may leave gaps: indexes 1, 2, 4 pass, while 1, 2, 2 fail.
      if (phase_index(cell.phase) <= phase_index(previous_phase)) return binding;
      if (e.execution_id != previous->execution_id || e.recorded_at < previous->recorded_at ||
          e.previous_digest != previous_digest) {
        return binding;
      }
    }
    // The last cell is digested too, although no cell follows it, so an unwritable last envelope
    // also fails the chain.
    BW_TRY(auto digest, price_envelope_digest(e));
    previous_digest = std::move(digest);
    // Digests are appended as the loop goes: if the third cell fails, those of the first two stay
    // in the caller's vector.
    if (digests != nullptr) digests->push_back(previous_digest);
    previous = &e;
    previous_phase = cell.phase;
  }
  return Ok<ProfileError>();
}

ProfileResult<std::string> next_envelope_link(const Envelope& latest, std::uint64_t recorded_at) {
  // An equal time is accepted: after a latest time of 500, 500 links and 499 is refused.
  if (recorded_at < latest.recorded_at) return profile_error(ProfileErrorKind::Binding);
  return price_envelope_digest(latest);
}

}  // namespace bw
