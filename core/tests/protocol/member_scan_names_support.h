#pragma once
// The member scans under the names the record predicate tests use.

#include <span>
#include <string_view>

#include "core/protocol/member_scans.h"

namespace bw {

inline bool are_booleans(std::span<const std::string_view> names, const Json& value) {
  return all_members_boolean(names, value);
}

inline bool are_policy_decimals(std::span<const std::string_view> names, const Json& value) {
  return all_members_policy_decimal(names, value);
}

inline bool has_non_digest_member(std::span<const std::string_view> names, const Json& value) {
  return any_member_not_hex64(names, value);
}

// Its negation: every named member is a lowercase 64-character digest.
inline bool are_lowercase_digests(std::span<const std::string_view> names, const Json& value) {
  return !any_member_not_hex64(names, value);
}

inline bool differs_in_any_member(std::span<const std::string_view> names, const Json& a,
                                  const Json& b) {
  return any_member_differs(names, a, b);
}

}  // namespace bw
