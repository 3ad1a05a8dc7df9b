#pragma once
// Scans over a list of member names of one JSON object, used by the policy,
// cohort and permit checks. An absent member fails every per-member test.

#include <initializer_list>
#include <span>
#include <string_view>

#include "core/json/json_fwd.h"

namespace bw {

// True when every named member of `value` is a JSON boolean.
bool all_members_boolean(std::span<const std::string_view> names, const Json& value);
bool all_members_boolean(std::initializer_list<std::string_view> names, const Json& value);

// True when every named member of `value` is a canonical policy decimal.
bool all_members_policy_decimal(std::span<const std::string_view> names, const Json& value);
bool all_members_policy_decimal(std::initializer_list<std::string_view> names, const Json& value);

// True as soon as a named member is not a string of exactly 64 characters of
// 0-9 a-f (an absent member counts as such); false when all pass.
bool any_member_not_hex64(std::span<const std::string_view> names, const Json& value);
bool any_member_not_hex64(std::initializer_list<std::string_view> names, const Json& value);

// True when for some named member `a` and `b` hold values that are not equal
// as JSON values (an absent member counting as null); false for no names.
bool any_member_differs(std::span<const std::string_view> names, const Json& a, const Json& b);
bool any_member_differs(std::initializer_list<std::string_view> names, const Json& a,
                        const Json& b);

}  // namespace bw
