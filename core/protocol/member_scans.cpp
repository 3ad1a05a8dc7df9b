#include "core/protocol/member_scans.h"

#include "core/json/json_values.h"
#include "core/protocol/pricing_policy.h"
#include "core/util/hex.h"

namespace bw {

bool all_members_boolean(std::span<const std::string_view> names, const Json& value) {
  for (std::string_view name : names) {
    const Json* member = find_member(value, name);
    if (member == nullptr || !member->is_boolean()) return false;
  }
  return true;
}

bool all_members_boolean(std::initializer_list<std::string_view> names, const Json& value) {
  return all_members_boolean(std::span<const std::string_view>(names.begin(), names.size()),
                             value);
}

bool all_members_policy_decimal(std::span<const std::string_view> names, const Json& value) {
  for (std::string_view name : names) {
    const Json* member = find_member(value, name);
    if (member == nullptr || !is_canonical_policy_decimal(*member)) return false;
  }
  return true;
}

bool all_members_policy_decimal(std::initializer_list<std::string_view> names,
                                const Json& value) {
  return all_members_policy_decimal(
      std::span<const std::string_view>(names.begin(), names.size()), value);
}

bool any_member_not_hex64(std::span<const std::string_view> names, const Json& value) {
  for (std::string_view name : names) {
    const std::string* text = text_member(value, name);
    if (text == nullptr || !is_lower_hex(*text, 64)) return true;
  }
  return false;
}

bool any_member_not_hex64(std::initializer_list<std::string_view> names, const Json& value) {
  return any_member_not_hex64(std::span<const std::string_view>(names.begin(), names.size()),
                              value);
}

bool any_member_differs(std::span<const std::string_view> names, const Json& a, const Json& b) {
  for (std::string_view name : names) {
    if (!member_equal(a, b, name)) return true;
  }
  return false;
}

bool any_member_differs(std::initializer_list<std::string_view> names, const Json& a,
                        const Json& b) {
  return any_member_differs(std::span<const std::string_view>(names.begin(), names.size()), a,
                            b);
}

}  // namespace bw
