/*
 * Refuses any value that is not a JSON object before the general record reader matches its
 * members.
 */
#include "profile/documents/document_read.h"

namespace bw {

std::optional<std::vector<const Json*>> read_object_members(const Json& value,
                                                            std::span<const MemberRule> rules) {
  if (!value.is_object()) return std::nullopt;
  return read_record_members(value, rules, rules.size());
}

}  // namespace bw
