#pragma once
// Member tests shared by the reply and request checks: every rule reads a
// member of a JSON object by name, an absent member counting as null.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json_fwd.h"

namespace bw::json_members {

// The member, or null when absent (or when `object` is no object).
const Json& member_or_null(const Json& object, std::string_view name);
// The text of the member, or the empty text when absent or not a string.
std::string_view text_or_empty(const Json& object, std::string_view name);

bool text_is(const Json& object, std::string_view name, std::string_view expected);
bool is_text(const Json& object, std::string_view name);
// A string of 64 characters of 0-9 a-f.
bool is_hex64(const Json& object, std::string_view name);
// A string of 16 to 128 characters of A-Z a-z 0-9 - _.
bool is_opaque(const Json& object, std::string_view name);
// A string of 1 to 128 characters of A-Z a-z 0-9 - . / : @ _.
bool is_wide_id(const Json& object, std::string_view name);
// A JSON integer (no sign, fraction or exponent) equal to `value`.
bool integer_is(const Json& object, std::string_view name, std::uint64_t value);
bool is_u64(const Json& object, std::string_view name);
bool boolean_is(const Json& object, std::string_view name, bool value);

// Every named member JSON-equal between the two objects (absent = null).
bool members_equal(std::initializer_list<std::string_view> names, const Json& a, const Json& b);
// Member `a_name` of `a` JSON-equal to member `b_name` of `b`.
bool member_equal_to(const Json& a, std::string_view a_name, const Json& b,
                     std::string_view b_name);

// Exactly the listed members (plus `extra` when not empty), no other.
bool has_exact_member_list(const Json& value, std::span<const std::string_view> names,
                           std::string_view extra = {});

}  // namespace bw::json_members
