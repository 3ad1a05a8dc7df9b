/*
 * Moves the service's revision and four digests between JSON and ServerHead and decides which
 * heads are acceptable. Two parallel tables pair member names with fields, so the loops for
 * reading, writing and validating treat the digests alike. Replies are read leniently and then
 * validated, while stored values are read strictly in form but may come back incomplete.
 */
#include "profile/economics/server_head.h"

#include <array>
#include <string_view>

#include "core/json/json_values.h"
#include "core/util/hex.h"

namespace bw::economics {
namespace {

using DigestMember = std::optional<std::string> ServerHead::*;

// Index i here and in kDigestMembers must mean the same digest, so both tables change together.
// The unknown-member message in read_server_head spells the names out again.
constexpr std::array<std::string_view, 4> kDigestNames = {
    "economics_reference", "owner_document_digest", "effective_settings_digest",
    "commercial_policy_digest"};
constexpr std::array<DigestMember, 4> kDigestMembers = {
    &ServerHead::economics_reference, &ServerHead::owner_document_digest,
    &ServerHead::effective_settings_digest, &ServerHead::commercial_policy_digest};
constexpr std::string_view kRevisionName = "revision";

}  // namespace

ProfileStatus validate_server_head(const ServerHead& head) {
  // Both flags are narrowed digest by digest. Revision 7 with three digests clears both and is
  // Binding; so does revision 0 with four good digests, since it is present but not complete.
  bool all_absent = !head.revision.has_value();
  bool complete = head.revision.has_value() && *head.revision != 0;
  for (DigestMember member : kDigestMembers) {
    const auto& digest = head.*member;
    all_absent = all_absent && !digest.has_value();
    complete = complete && digest.has_value() && is_digest_text(*digest);
  }
  if (all_absent || complete) return Ok<ProfileError>();
  return profile_error(ProfileErrorKind::Binding);
}

ProfileResult<ServerHead> server_head_from_json(const Json& reply) {
  if (!reply.is_object()) return profile_error(ProfileErrorKind::Binding);
  ServerHead head;
  // A revision of the wrong type stays absent without an error here. With four good digests beside
  // it, the head is then partial and the validation below refuses it; an empty object yields the
  // valid empty head.
  if (const Json* revision = find_member(reply, kRevisionName)) head.revision = as_u64(*revision);
  for (std::size_t i = 0; i < kDigestNames.size(); ++i) {
    if (const std::string* text = text_member(reply, kDigestNames[i])) head.*kDigestMembers[i] = *text;
  }
  BW_TRY_STATUS(validate_server_head(head));
  return head;
}

Result<ServerHead, std::string> read_server_head(const Json& value) {
  using Failure = Err<std::string>;
  if (!value.is_object()) return Failure{"server: an object is required"};
  ServerHead head;
  for (const auto& [name, member] : value.items()) {
    if (name == kRevisionName) {
      // Null means the same as a missing member, which lets the output of server_head_to_value be
      // read back.
      if (member.is_null()) continue;
      auto revision = as_u64(member);
      if (!revision) return Failure{"server.revision: an integer from 0 to 2^64-1 is required"};
      head.revision = *revision;
      continue;
    }
    // The search ends at kDigestNames.size() when no name matches, which must be caught before i
    // indexes kDigestMembers.
    std::size_t i = 0;
    while (i < kDigestNames.size() && kDigestNames[i] != name) ++i;
    if (i == kDigestNames.size()) {
      return Failure{"server: unknown member '" + name +
                     "' (allowed: revision, economics_reference, owner_document_digest, "
                     "effective_settings_digest, commercial_policy_digest)"};
    }
    if (member.is_null()) continue;
    if (!member.is_string()) return Failure{"server." + name + ": a string is required"};
    head.*kDigestMembers[i] = member.get<std::string>();
  }
  return head;
}

Json server_head_to_value(const ServerHead& head) {
  Json value = Json::object();
  // Both arms are wrapped in Json because an integer and nullptr share no common type for the
  // conditional.
  value[std::string(kRevisionName)] = head.revision ? Json(*head.revision) : Json(nullptr);
  for (std::size_t i = 0; i < kDigestNames.size(); ++i) {
    const auto& digest = head.*kDigestMembers[i];
    value[std::string(kDigestNames[i])] = digest ? Json(*digest) : Json(nullptr);
  }
  return value;
}

}  // namespace bw::economics
