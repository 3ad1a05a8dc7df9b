/*
 * Writes, reads and verifies the signed pending record of a rental extension, and makes new ones
 * in the prepared stage. A stored text is bounded, parsed strictly and shaped into a record, then
 * verified: the token's intent, the domain, the stage's members and last the record's signature.
 * That signature covers the whole token, including the token's own signature. The stored text and
 * the value tree behind the signing bytes are built by separate functions, which must stay in
 * step.
 */
#include "profile/side_records/rental_extension_pending.h"

#include <array>
#include <utility>

#include "core/json/record_reader.h"
#include "core/json/strict_json.h"
#include "profile/signed_records/record_signing.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {
namespace {

// The flag marks members that may be absent. The reader below addresses members by their position
// in this table, so reordering it means changing those indexes too.
constexpr std::array<MemberRule, 7> kPendingMembers = {{
    {"domain"},
    {"token"},
    {"stage"},
    {"armed_at", true},
    {"claimed_at", true},
    {"provider_nonce", true},
    {"signature"},
}};

// A member that may be absent or null; anything else must be a u64.
bool read_optional_u64(const Json* member, std::optional<std::uint64_t>& out) {
  if (member == nullptr) {
    out.reset();
    return true;
  }
  out = read_u64(member);
  // Empty here means the member is present but not a u64; it must fail, or it would pass for an
  // absent value.
  return out.has_value();
}

void write_optional_u64(CompactWriter& w, const std::optional<std::uint64_t>& value) {
  if (value) {
    w.u64(*value);
  } else {
    w.null();
  }
}

Json optional_u64_value(const std::optional<std::uint64_t>& value) {
  if (value) return Json(*value);
  return Json(nullptr);
}

// The stage fixes which optional values exist: none when prepared, armed_at alone when armed, all
// three when claimed. A change of stage therefore has to set its values in the same step.
bool stage_members_agree(const PendingExtension& r) {
  switch (r.stage) {
    case ExtensionStage::Prepared:
      return !r.armed_at && !r.claimed_at && !r.provider_nonce;
    case ExtensionStage::Armed:
      return r.armed_at && !r.claimed_at && !r.provider_nonce;
    case ExtensionStage::Claimed:
      // The nonce runs from 1 to the largest signed 64-bit value. The claim may share the arming
      // time but not precede it: with armed_at 500, a claimed_at of 500 holds and 499 does not.
      return r.armed_at && r.claimed_at && r.provider_nonce && *r.provider_nonce >= 1 &&
             *r.provider_nonce <= kMaxProviderNonce && *r.claimed_at >= *r.armed_at;
  }
  // Reached only by a stage value outside the three enumerators, which is refused.
  return false;
}

std::optional<PendingExtension> read_pending_value(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto m = read_record_members(value, kPendingMembers, kPendingMembers.size());
  if (!m) return std::nullopt;
  const auto& members = *m;
  PendingExtension r;
  if (!take_text(members[0], r.domain)) return std::nullopt;
  // The table marks the token as required, which is why its pointer is dereferenced without a null
  // test.
  auto token = read_review_token(*members[1]);
  if (!token) return std::nullopt;
  r.token = std::move(*token);
  const auto stage_text = read_text(members[2]);
  if (!stage_text) return std::nullopt;
  const auto stage = extension_stage_from_name(*stage_text);
  if (!stage) return std::nullopt;
  r.stage = *stage;
  if (!read_optional_u64(members[3], r.armed_at) || !read_optional_u64(members[4], r.claimed_at) ||
      !read_optional_u64(members[5], r.provider_nonce)) {
    return std::nullopt;
  }
  if (!take_text(members[6], r.signature)) return std::nullopt;
  return r;
}

}  // namespace

std::string_view extension_stage_name(ExtensionStage stage) noexcept {
  switch (stage) {
    case ExtensionStage::Prepared: return "prepared";
    case ExtensionStage::Armed: return "armed";
    case ExtensionStage::Claimed: return "claimed";
  }
  return "prepared";
}

std::optional<ExtensionStage> extension_stage_from_name(std::string_view name) noexcept {
  for (const auto stage : {ExtensionStage::Prepared, ExtensionStage::Armed,
                           ExtensionStage::Claimed}) {
    // Comparing with the names the writer uses keeps both directions in agreement.
    if (name == extension_stage_name(stage)) return stage;
  }
  return std::nullopt;
}

void write_active_rental_binding_json(CompactWriter& writer, const ActiveRentalBinding& binding) {
  std::string text;
  // The binding is rendered apart and inserted whole. A failure is left in the writer, so the
  // caller learns of it only when taking the finished text.
  if (!write_active_rental_binding(text, binding)) {
    writer.fail();
    return;
  }
  writer.raw_value(text);
}

ProfileResult<std::string> write_rental_extension_pending_json(const PendingExtension& r) {
  // The token as core writes it: its binding in the binding's own order.
  auto token = write_review_token(r.token);
  if (!token) {
    // A token too large for its own writer is reported like a record over the bound below; its
    // other failures are Corrupt.
    return profile_error(token.error() == ReviewFailure::TooLarge ? ProfileErrorKind::Overflow
                                                                  : ProfileErrorKind::Corrupt);
  }
  CompactWriter w;
  // The token is already JSON text, so it goes in raw; written as text it would become a quoted
  // string.
  w.begin_object().key("domain").text(r.domain).key("token").raw_value(*token);
  w.key("stage").text(extension_stage_name(r.stage));
  w.key("armed_at");
  write_optional_u64(w, r.armed_at);
  w.key("claimed_at");
  write_optional_u64(w, r.claimed_at);
  w.key("provider_nonce");
  write_optional_u64(w, r.provider_nonce);
  w.key("signature").text(r.signature).end_object();
  auto text = w.take_plain();
  if (!text) return profile_error(ProfileErrorKind::Corrupt);
  if (text->size() > kMaxRentalExtensionPendingBytes) {
    return profile_error(ProfileErrorKind::Overflow);
  }
  return std::move(*text);
}

Json rental_extension_pending_to_value(const PendingExtension& r) {
  Json v = Json::object();
  v["domain"] = r.domain;
  v["token"] = review_token_to_value(r.token);
  v["stage"] = extension_stage_name(r.stage);
  // Absent values stay in the tree as null, so the signing bytes of a prepared record still hold
  // these three members.
  v["armed_at"] = optional_u64_value(r.armed_at);
  v["claimed_at"] = optional_u64_value(r.claimed_at);
  v["provider_nonce"] = optional_u64_value(r.provider_nonce);
  v["signature"] = r.signature;
  return v;
}

const SignedRecordKind<PendingExtension>& rental_extension_pending_kind() {
  static constexpr auto kind =
      SignedRecordKind<PendingExtension>::tree<&rental_extension_pending_to_value>(&PendingExtension::signature);
  return kind;
}

std::optional<ActiveRentalBinding> read_active_rental_binding(const Json& value) {
  // An array listing the members by position is refused here, before core's reader sees it.
  if (!value.is_object()) return std::nullopt;
  return active_rental_binding_from_value(value);
}

std::optional<ReviewToken> read_review_token(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto m = read_record_members(
      value, {"schema_version", "installation_id", "session_id", "activation_epoch", "request_id",
              "binding", "requested_minutes", "issued_at", "expires_at", "intent_digest",
              "signature"});
  if (!m) return std::nullopt;
  RecordReader in(*m);
  ReviewToken t;
  // The bound given to the reader is the 32-bit maximum, so the cast cannot cut an accepted value.
  t.schema_version = static_cast<std::uint32_t>(in.number(0, UINT32_MAX));
  in.text(1, t.installation_id);
  in.text(2, t.session_id);
  t.activation_epoch = in.number(3, UINT64_MAX);
  in.text(4, t.request_id);
  auto binding = read_active_rental_binding(in.at(5));
  // The binding has its own result, which the reader's final ok() does not cover, so it is tested
  // at once.
  if (!binding) return std::nullopt;
  t.binding = std::move(*binding);
  t.requested_minutes = static_cast<std::uint32_t>(in.number(6, UINT32_MAX));
  t.issued_at = in.number(7, UINT64_MAX);
  t.expires_at = in.number(8, UINT64_MAX);
  in.text(9, t.intent_digest);
  in.text(10, t.signature);
  if (!in.ok()) return std::nullopt;
  return t;
}

ProfileStatus verify_rental_extension_pending(const PendingExtension& r,
                                              const InstallationVerifier& verifier) {
  if (!verify_rental_extension_intent(r.token, verifier.public_key())) {
    return profile_error(ProfileErrorKind::Binding);
  }
  BW_TRY_STATUS(check_record_domain(r.domain, kRentalExtensionPendingDomain));
  // Tested although the signature covers these members, so that a record signed in an inconsistent
  // state is refused as well.
  if (!stage_members_agree(r)) return profile_error(ProfileErrorKind::Binding);
  return rental_extension_pending_kind().verify_signature(r, verifier);
}

ProfileResult<PendingExtension> read_rental_extension_pending(
    std::string_view stored, const InstallationVerifier& verifier) {
  // The writer applies the same bound, so a text it produced is never refused here for its size.
  if (stored.size() > kMaxRentalExtensionPendingBytes) {
    return profile_error(ProfileErrorKind::Overflow);
  }
  const auto value = parse_strict_json(stored);
  if (!value) return profile_error(ProfileErrorKind::Corrupt);
  auto record = read_pending_value(*value);
  if (!record) return profile_error(ProfileErrorKind::Corrupt);
  BW_TRY_STATUS(verify_rental_extension_pending(*record, verifier));
  return std::move(*record);
}

// Signs the record as it stands, without verifying it. Stage, times and nonce are all covered, so
// changing one of them calls for a new signature.
ProfileResult<std::string> sign_rental_extension_pending(const PendingExtension& r,
                                                         const Ed25519KeyPair& key) {
  return rental_extension_pending_kind().signature_of(r, key);
}

ProfileResult<PendingExtension> make_rental_extension_pending(
    const ReviewToken& token, const Ed25519KeyPair& key, const InstallationVerifier& verifier) {
  if (!verify_rental_extension_intent(token, verifier.public_key())) {
    return profile_error(ProfileErrorKind::Binding);
  }
  PendingExtension r;
  r.domain = kRentalExtensionPendingDomain;
  r.token = token;
  r.stage = ExtensionStage::Prepared;
  // Signing fills in the signature of r, and the verification passed along then tests the whole
  // record, repeating the intent check above.
  BW_TRY_STATUS(rental_extension_pending_kind().sign(r, key, verifier, verify_rental_extension_pending));
  return r;
}

}  // namespace bw
