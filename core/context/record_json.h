#pragma once
// Small pieces shared by the context records: the object-or-array record
// form, typed member reads and the compact declaration-order writer.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace bw {

// The members of a record in declaration order: from an object holding exactly
// `names` (any order), or from an array of exactly that many elements.
// Nothing for any other value.
std::optional<std::vector<const Json*>> record_members(
    const Json& value, std::initializer_list<std::string_view> names);

// A JSON string, nothing for any other kind (null included).
std::optional<std::string> read_text(const Json& value);
// A JSON integer within [0, max].
std::optional<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max);

// Appends a JSON string with standard escapes, characters from U+007F up as
// raw UTF-8; false (and `out` unspecified) on invalid UTF-8.
bool append_json_text(std::string& out, std::string_view text);
void append_json_u64(std::string& out, std::uint64_t value);
// Appends `"name":`.
void append_json_name(std::string& out, std::string_view name);

// Saturating time arithmetic of the protocols.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
inline std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a < b ? 0 : a - b; }

}  // namespace bw
