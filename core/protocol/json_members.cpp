/*
 * Answers small questions about members of a JSON object, turning a missing or wrongly typed
 * member into false, an empty text or a null rather than an error. Callers can therefore chain
 * these tests without checking presence first.
 */
#include "core/protocol/json_members.h"

#include "core/json/json_values.h"
#include "core/protocol/value_formats.h"
#include "core/util/hex.h"

namespace bw::json_members {

// A missing member and an explicit null look the same in the result. A found member is returned by
// reference into the object, so it must not be used after the object changes or goes away.
const Json& member_or_null(const Json& object, std::string_view name) {
  const Json* member = find_member(object, name);
  return member != nullptr ? *member : json_null();
}

// The view points into the member's own string and lives only as long as it. Empty stands for
// missing, not text, or truly empty alike.
std::string_view text_or_empty(const Json& object, std::string_view name) {
  const std::string* text = text_member(object, name);
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

bool text_is(const Json& object, std::string_view name, std::string_view expected) {
  const std::string* text = text_member(object, name);
  return text != nullptr && *text == expected;
}

bool is_text(const Json& object, std::string_view name) {
  return text_member(object, name) != nullptr;
}

bool is_hex64(const Json& object, std::string_view name) {
  const std::string* text = text_member(object, name);
  return text != nullptr && is_digest_text(*text);
}

bool is_opaque(const Json& object, std::string_view name) {
  const std::string* text = text_member(object, name);
  return text != nullptr && is_opaque_id(*text);
}

bool is_wide_id(const Json& object, std::string_view name) {
  const std::string* text = text_member(object, name);
  return text != nullptr && is_wide_identifier(*text);
}

bool integer_is(const Json& object, std::string_view name, std::uint64_t value) {
  auto number = u64_member(object, name);
  return number && *number == value;
}

bool is_u64(const Json& object, std::string_view name) {
  return u64_member(object, name).has_value();
}

// A missing member matches neither true nor false, so asking for false is not the same as negating
// a test for true.
bool boolean_is(const Json& object, std::string_view name, bool value) {
  const Json* member = find_member(object, name);
  return member != nullptr && member->is_boolean() && member->get<bool>() == value;
}

// Stops at the first difference; an empty list of names gives true.
bool members_equal(std::initializer_list<std::string_view> names, const Json& a, const Json& b) {
  for (std::string_view name : names) {
    if (!member_equal(a, b, name)) return false;
  }
  return true;
}

// Both sides fall back to null, so a member missing from one object compares like an explicit null
// in the other.
bool member_equal_to(const Json& a, std::string_view a_name, const Json& b,
                     std::string_view b_name) {
  return json_equal(member_or_null(a, a_name), member_or_null(b, b_name));
}

bool has_exact_member_list(const Json& value, std::span<const std::string_view> names,
                           std::string_view extra) {
  if (!value.is_object()) return false;
  const std::size_t count = names.size() + (extra.empty() ? 0U : 1U);
  // Once the count is right and each listed name is found, distinct names leave no room for an
  // unlisted member. Three names plus an extra need exactly four members; with an empty extra,
  // exactly three.
  if (value.size() != count) return false;
  for (std::string_view name : names) {
    if (find_member(value, name) == nullptr) return false;
  }
  return extra.empty() || find_member(value, extra) != nullptr;
}

}  // namespace bw::json_members
