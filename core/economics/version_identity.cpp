/*
 * Moves a version identity between JSON and its struct, checks its rules and digests it. One
 * table, `kMembers`, drives both directions: each entry names a member, its JSON type and the
 * field it lives in, so reading and writing cannot drift apart. Reading comes in two strengths:
 * the wire function checks only shape and JSON types, while the optional one adds the rules and is
 * the one to use for data that must be valid. The digest is taken over the written object form
 * without checking the identity first.
 */
#include "core/economics/version_identity.h"

#include <array>
#include <cstddef>
#include <utility>

#include "core/json/canonical_json.h"
#include "core/json/json_values.h"
#include "core/pricing/record_predicates.h"
#include "core/protocol/value_formats.h"
#include "core/util/hex.h"

namespace bw {
namespace {

using Identity = EconomicsVersionIdentityWire;

// Selects how a value is read and written. Both switches over it must handle a new kind.
enum class MemberType : std::uint8_t { Text, Unsigned, OptionalText };

// `type` says which pointer may be followed: `text` for Text, `number` for Unsigned. An
// OptionalText entry has neither, and its field is named directly in the switches, so a second
// optional member would need more than a table row.
struct MemberSpec {
  std::string_view name;
  MemberType type;
  std::string Identity::*text = nullptr;
  std::uint64_t Identity::*number = nullptr;
};

// This helper and the next set the type and its pointer together, so an entry cannot be marked
// Text while holding a number's field.
constexpr MemberSpec text_member_spec(std::string_view name, std::string Identity::*field) {
  return {name, MemberType::Text, field, nullptr};
}
constexpr MemberSpec number_member_spec(std::string_view name, std::uint64_t Identity::*field) {
  return {name, MemberType::Unsigned, nullptr, field};
}

// Must equal the number of entries listed below. A larger value would still compile and add an
// entry with an empty name and null pointers; the array length message also spells out 18.
constexpr std::size_t kIdentityMemberCount = 18;
constexpr std::string_view kPreviousReference = "previous_economics_reference";

// Declared order: the order of the array form and of the digest value.
constexpr std::array<MemberSpec, kIdentityMemberCount> kMembers = {
    text_member_spec("account_id", &Identity::account_id),
    text_member_spec("provider", &Identity::provider),
    text_member_spec("rig_id", &Identity::rig_id),
    text_member_spec("grant_id", &Identity::grant_id),
    number_member_spec("revision", &Identity::revision),
    text_member_spec("creator_client_id", &Identity::creator_client_id),
    text_member_spec("creator_session_id", &Identity::creator_session_id),
    number_member_spec("creator_activation_epoch", &Identity::creator_activation_epoch),
    number_member_spec("creator_controller_generation", &Identity::creator_controller_generation),
    text_member_spec("creator_proof_id", &Identity::creator_proof_id),
    text_member_spec("creator_request_id", &Identity::creator_request_id),
    text_member_spec("creator_request_intent", &Identity::creator_request_intent),
    number_member_spec("creator_request_issued_at", &Identity::creator_request_issued_at),
    number_member_spec("created_at", &Identity::created_at),
    MemberSpec{kPreviousReference, MemberType::OptionalText, nullptr, nullptr},
    text_member_spec("owner_document_digest", &Identity::owner_document_digest),
    text_member_spec("commercial_policy_digest", &Identity::commercial_policy_digest),
    text_member_spec("effective_settings_digest", &Identity::effective_settings_digest),
};

EconomicsReadError identity_read_error(EconomicsReadFailure kind, std::string message) {
  return EconomicsReadError{kind, std::move(message)};
}

// Names the member in the message, which matters most for the array form, where the input itself
// has no names.
EconomicsReadError wrong_type(const MemberSpec& spec, const char* expected) {
  return identity_read_error(EconomicsReadFailure::WrongType,
                             "invalid type for `" + std::string(spec.name) + "`: expected " + expected);
}

// One member's value into the identity; the JSON types only, no rules.
std::optional<EconomicsReadError> read_identity_member(const MemberSpec& spec, const Json& value, Identity& identity) {
  switch (spec.type) {
    case MemberType::Text:
      if (!value.is_string()) return wrong_type(spec, "a string");
      identity.*spec.text = value.get<std::string>();
      return std::nullopt;
    case MemberType::Unsigned: {
      // The conversion fails for a value that is not an unsigned 64-bit integer, so the field is
      // written only from a number that fits.
      auto number = as_u64(value);
      if (!number) return wrong_type(spec, "an unsigned 64-bit integer");
      identity.*spec.number = *number;
      return std::nullopt;
    }
    case MemberType::OptionalText:
      if (value.is_null()) {
        // An explicit null clears the field, leaving the same state as an object without the
        // member.
        identity.previous_economics_reference.reset();
        return std::nullopt;
      }
      if (!value.is_string()) return wrong_type(spec, "a string or null");
      identity.previous_economics_reference = value.get<std::string>();
      return std::nullopt;
  }
  // Reached only if `type` holds none of the three enumerators; it keeps the function returning an
  // error in that case.
  return wrong_type(spec, "a known member");
}

// The returned pointer refers to the constant table, so it stays valid for the whole run. Null
// means the name is not a member.
const MemberSpec* find_spec(std::string_view name) {
  for (const auto& spec : kMembers) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace

// Only asks whether the text parses as a rig id; the parsed value is dropped.
bool is_economics_rig_id(std::string_view text) { return parse_rig_id(text).has_value(); }

// A success here means the right members with the right JSON types and no more: revision 0 or an
// empty digest still passes. Callers that need a valid identity must also apply
// `is_valid_economics_version_identity`.
EconomicsReadResult<EconomicsVersionIdentityWire> deserialize_version_identity_wire(
    const Json& value) {
  Identity identity;
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      const MemberSpec* spec = find_spec(name);
      if (spec == nullptr) {
        return Err{identity_read_error(EconomicsReadFailure::UnknownMember, "unknown field `" + name + "`")};
      }
      // The first value of a wrong type ends the read, so such an error is reported ahead of any
      // missing member.
      if (auto failure = read_identity_member(*spec, member, identity)) return Err{std::move(*failure)};
    }
    // The previous reference alone may be missing: it then counts as null.
    for (const auto& spec : kMembers) {
      if (spec.type != MemberType::OptionalText && find_member(value, spec.name) == nullptr) {
        return Err{
            identity_read_error(EconomicsReadFailure::MissingMember, "missing field `" + std::string(spec.name) + "`")};
      }
    }
    return identity;
  }
  if (value.is_array()) {
    // Unlike the object form, an array may not leave out the previous reference: 17 elements are
    // refused, and null must stand in its place. This check also keeps `value[i]` in range below.
    if (value.size() != kIdentityMemberCount) {
      return Err{identity_read_error(EconomicsReadFailure::WrongLength,
                                     "invalid length " + std::to_string(value.size()) + ", expected 18 elements")};
    }
    for (std::size_t i = 0; i < kIdentityMemberCount; ++i) {
      if (auto failure = read_identity_member(kMembers[i], value[i], identity)) {
        return Err{std::move(*failure)};
      }
    }
    return identity;
  }
  return Err{identity_read_error(EconomicsReadFailure::WrongType,
                                 "invalid type: expected a version identity object or array")};
}

// Judges the fields against each other and by form. It cannot tell whether a digest matches the
// document it stands for, only that it looks like one.
bool is_valid_economics_version_identity(const EconomicsVersionIdentityWire& identity) {
  if (identity.provider != kEconomicsProvider) return false;
  if (!is_economics_rig_id(identity.rig_id)) return false;
  // Revisions, epochs and generations count from 1, so zero in any of them refuses the identity.
  if (identity.revision == 0 || identity.creator_activation_epoch == 0 ||
      identity.creator_controller_generation == 0) {
    return false;
  }
  if (!is_opaque_id(identity.creator_request_id)) return false;
  for (const std::string* digest :
       {&identity.creator_request_intent, &identity.owner_document_digest,
        &identity.commercial_policy_digest, &identity.effective_settings_digest}) {
    if (!is_digest_text(*digest)) return false;
  }
  const auto& previous = identity.previous_economics_reference;
  if (previous && !is_digest_text(*previous)) return false;
  // The two sides must differ: revision 1 has no predecessor and must carry no reference, while
  // revision 2 and above must carry one. Revision 1 with a reference gives true == true, and
  // revision 2 without one gives false == false; both are refused.
  if (previous.has_value() == (identity.revision == 1)) return false;
  // The free texts that have no format check of their own above. They are only screened for
  // unprintable content, all five in one call.
  const std::array<std::string_view, 5> texts = {
      identity.account_id, identity.grant_id, identity.creator_client_id,
      identity.creator_session_id, identity.creator_proof_id};
  return !has_unprintable_identity_text(texts);
}

// Null is a valid answer meaning no identity. Anything else must pass both the shape and the
// rules, and a broken rule gives one fixed message without naming the member.
EconomicsReadResult<std::optional<EconomicsVersionIdentityWire>>
deserialize_optional_version_identity(const Json& value) {
  if (value.is_null()) return std::optional<EconomicsVersionIdentityWire>{};
  BW_TRY(auto identity, deserialize_version_identity_wire(value));
  if (!is_valid_economics_version_identity(identity)) {
    return Err{identity_read_error(EconomicsReadFailure::Custom, kInvalidVersionIdentityMessage)};
  }
  return std::optional<EconomicsVersionIdentityWire>{std::move(identity)};
}

// Writes all 18 members from the same table the reader uses, so its output reads back to an equal
// identity.
Json economics_version_identity_to_value(const EconomicsVersionIdentityWire& identity) {
  Json value = Json::object();
  for (const auto& spec : kMembers) {
    const std::string name(spec.name);
    switch (spec.type) {
      case MemberType::Text:
        value[name] = identity.*spec.text;
        break;
      case MemberType::Unsigned:
        value[name] = identity.*spec.number;
        break;
      case MemberType::OptionalText:
        // An absent reference is written as null, never left out. An identity read without the
        // member therefore gives the same value, and the same digest, as one read with null.
        value[name] = identity.previous_economics_reference
                          ? Json(*identity.previous_economics_reference)
                          : Json(nullptr);
        break;
    }
  }
  return value;
}

// Covers every member, so two versions that differ in a single field, even just `created_at`, are
// hashed from different input. Renaming a table entry changes the digests of existing identities.
CoreResult<std::string> economics_version_digest(const EconomicsVersionIdentityWire& identity) {
  BW_TRY_AS(core_error_of, auto digest,
            domain_digest(kEconomicsVersionDigestDomain, economics_version_identity_to_value(identity)));
  return digest;
}

}  // namespace bw
