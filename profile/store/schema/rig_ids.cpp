/*
 * Both functions ask parse_rig_id and turn a refusal into Corrupt; one returns the number, the
 * other an owned copy of the text.
 */
#include "profile/store/schema/rig_ids.h"

#include "core/protocol/value_formats.h"

namespace bw {

ProfileResult<std::uint64_t> parse_rig_number(std::string_view text) {
  const auto number = parse_rig_id(text);
  if (!number) return profile_error(ProfileErrorKind::Corrupt);
  return *number;
}

ProfileResult<std::string> parse_canonical_rig_id(std::string_view text) {
  if (!parse_rig_id(text)) return profile_error(ProfileErrorKind::Corrupt);
  return std::string(text);
}

}  // namespace bw
