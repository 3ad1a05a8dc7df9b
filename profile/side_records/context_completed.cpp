/*
 * Builds, signs, encodes, reads back and verifies the record that closes a collection, with the
 * pending record nested inside it. Making a record fills the fields and signs them, and the result
 * is handed out only after the same verification that decoding runs. Decoding goes from size check
 * to strict parse to member reading to verification. The record has two written forms: the compact
 * text for storage and a value tree from which the signed bytes are made. Both must carry the same
 * members.
 */
#include "profile/side_records/context_completed.h"

#include <utility>

#include "core/json/compact_writer.h"
#include "core/json/record_reader.h"
#include "core/json/strict_json.h"
#include "profile/signed_records/record_signing.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {
namespace {

// The order here fixes the indexes used in completed_from_value, so the two must change together.
// The true flag marks the members that may be absent.
constexpr std::array<MemberRule, 6> kCompletedMembers = {{
    {"domain"},
    {"pending"},
    {"receipt", true},
    {"retirement", true},
    {"recorded_at"},
    {"signature"},
}};

// This tree feeds the signature, so a renamed, added or dropped member changes the signed bytes
// and existing signatures no longer match. Unset members are written as null rather than left out.
Json completed_to_value(const ContextCompleted& r) {
  Json v = Json::object();
  v["domain"] = r.domain;
  v["pending"] = context_pending_to_value(r.pending);
  v["receipt"] = r.receipt ? Json(*r.receipt) : Json(nullptr);
  v["retirement"] = r.retirement ? Json(context_retirement_name(*r.retirement)) : Json(nullptr);
  v["recorded_at"] = r.recorded_at;
  v["signature"] = r.signature;
  return v;
}

// Checks shape and types only; the rules on values, such as exactly one of receipt and retirement,
// are left to verification.
std::optional<ContextCompleted> completed_from_value(const Json& value) {
  auto m = read_record_members(value, kCompletedMembers, kCompletedMembers.size());
  if (!m) return std::nullopt;
  const auto& members = *m;
  ContextCompleted r;
  if (!take_text(members[0], r.domain)) return std::nullopt;
  auto pending = read_context_pending_record(*members[1]);
  if (!pending) return std::nullopt;
  r.pending = std::move(*pending);
  // An absent receipt arrives as a null pointer and leaves the field unset; one that is present
  // but does not read as text refuses the record.
  if (members[2] != nullptr) {
    r.receipt = read_text(members[2]);
    if (!r.receipt) return std::nullopt;
  }
  auto retirement = read_context_retirement(members[3]);
  // Tests whether the read failed, not whether a retirement was given: a successful read may hold
  // none.
  if (!retirement) return std::nullopt;
  r.retirement = *retirement;
  const auto recorded_at = read_u64(members[4]);
  if (!recorded_at) return std::nullopt;
  r.recorded_at = *recorded_at;
  if (!take_text(members[5], r.signature)) return std::nullopt;
  return r;
}

}  // namespace

std::string_view context_retirement_name(ContextRetirement retirement) noexcept {
  // The enum value is the index into the names, so ReceiptExpired (2) gives "receipt_expired".
  // Both lists must keep the same order.
  return kContextRetirementNames[static_cast<std::size_t>(retirement)];
}

Result<ContextRetirement, NameReadError> context_retirement_index(const Json& value) {
  BW_TRY(auto index, read_json_name(value, kContextRetirementNames));
  return static_cast<ContextRetirement>(index);
}

Result<std::optional<ContextRetirement>, NameReadError> read_context_retirement(
    const Json* value) {
  using Read = std::optional<ContextRetirement>;
  if (value == nullptr || value->is_null()) return Read{};
  if (value->is_object()) {
    // Accepts {"receipt_expired":null} as index 2. The size is tested first, so begin() is never
    // read on an empty object.
    if (value->size() != 1 || !value->begin().value().is_null()) {
      return Err{NameReadError{"invalid retirement: expected one name holding null"}};
    }
    BW_TRY(auto index, json_name_index(value->begin().key(), kContextRetirementNames));
    return Read{static_cast<ContextRetirement>(index)};
  }
  BW_TRY(auto retirement, context_retirement_index(*value));
  return Read{retirement};
}

ProfileResult<std::string> encode_context_completed_text(const ContextCompleted& r) {
  CompactWriter w;
  w.begin_object().key("domain").text(r.domain).key("pending");
  // The pending record goes in as a nested object, not as quoted text, so its bytes count towards
  // this record's limit.
  write_context_pending_json(w, r.pending);
  w.key("receipt").optional_text(r.receipt).key("retirement");
  if (r.retirement) {
    w.text(context_retirement_name(*r.retirement));
  } else {
    w.null();
  }
  w.key("recorded_at").u64(r.recorded_at).key("signature").text(r.signature).end_object();
  auto text = w.take_plain();
  if (!text) return profile_error(ProfileErrorKind::Corrupt);
  if (text->size() > kMaxContextCompletedTextBytes) {
    return profile_error(ProfileErrorKind::Overflow);
  }
  return std::move(*text);
}

const SignedRecordKind<ContextCompleted>& context_completed_kind() {
  static constexpr auto kind =
      SignedRecordKind<ContextCompleted>::tree<&completed_to_value>(&ContextCompleted::signature);
  return kind;
}

ProfileResult<std::string> sign_context_completed(const ContextCompleted& r,
                                                  const Ed25519KeyPair& key) {
  return context_completed_kind().signature_of(r, key);
}

ProfileResult<Saved> verify_context_completed_record(const ContextCompleted& r,
                                                     const InstallationVerifier& verifier,
                                                     std::string_view issuer) {
  if (r.domain != kContextCompletedDomain || r.recorded_at == 0 ||
      r.receipt.has_value() == r.retirement.has_value() ||
      (r.receipt && (r.receipt->empty() || r.receipt->size() > kMaxContextReceiptBytes))) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  // The text is thrown away; the call is made for its failures, so a record that could not be
  // stored does not pass.
  BW_TRY_STATUS(encode_context_completed_text(r));
  BW_TRY_STATUS(context_completed_kind().verify_signature(r, verifier));
  // The outer signature does not stand in for the inner one: the pending record must hold under
  // the same verifier and issuer by itself.
  return verify_context_pending_record(r.pending, verifier, issuer);
}

ProfileResult<ContextCompleted> decode_context_completed_text(
    std::string_view text, const InstallationVerifier& verifier, std::string_view issuer) {
  // Checked before parsing, which bounds the parser's input. The same excess is Overflow when
  // encoding but Corrupt here.
  if (text.size() > kMaxContextCompletedTextBytes) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  const auto value = parse_strict_json(text);
  if (!value) return profile_error(ProfileErrorKind::Corrupt);
  auto record = completed_from_value(*value);
  if (!record) return profile_error(ProfileErrorKind::Corrupt);
  BW_TRY_STATUS(verify_context_completed_record(*record, verifier, issuer));
  return std::move(*record);
}

ProfileResult<ContextCompleted> make_context_completed(
    const ContextPending& pending, std::optional<std::string> receipt,
    std::optional<ContextRetirement> retirement, std::uint64_t recorded_at,
    const Ed25519KeyPair& key, const InstallationVerifier& verifier, std::string_view issuer) {
  ContextCompleted r;
  r.domain = kContextCompletedDomain;
  r.pending = pending;
  r.receipt = std::move(receipt);
  r.retirement = retirement;
  r.recorded_at = recorded_at;
  // Adapts the verification to the status that signing expects, dropping the saved collect record
  // and keeping the error kind. The captured issuer is a view, used only during this call.
  const auto verify = [issuer](const ContextCompleted& record, const InstallationVerifier& with) {
    auto checked = verify_context_completed_record(record, with, issuer);
    return checked ? ProfileStatus(Ok<ProfileError>()) : ProfileStatus(Err{checked.error()});
  };
  BW_TRY_STATUS(context_completed_kind().sign(r, key, verifier, verify));
  return r;
}

}  // namespace bw
