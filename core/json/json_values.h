#pragma once
// Reading and comparing members of JSON value trees by the protocols' rules,
// not nlohmann's: 5 and 5.0 differ, and integers built in code (signed) equal
// parsed ones (unsigned) of the same value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace bw {

// Same JSON kind and value; texts byte for byte, integers by value, a float
// never equals an integer, objects member by member in any order with an
// absent member counting as null.
bool json_equal(const Json& a, const Json& b);

// A shared JSON null, for "an absent member counts as null".
const Json& json_null();

// The member `name` of `object`, or nullptr when `object` is no object or the
// member is absent.
const Json* find_member(const Json& object, std::string_view name);

// Compares member `name` of two objects, an absent member counting as null.
bool member_equal(const Json& a, const Json& b, std::string_view name);

// An unsigned integer member: a JSON integer from 0 to 2^64 - 1.
std::optional<std::uint64_t> as_u64(const Json& value);
// The same for an integer that must fit in 32 bits.
std::optional<std::uint32_t> as_u32(const Json& value);
std::optional<std::uint64_t> u64_member(const Json& object, std::string_view name);

// The text of a string member, or nullptr.
const std::string* text_member(const Json& object, std::string_view name);

}  // namespace bw
