#pragma once
// Reading a listing record given in either of its two forms: an object
// whose members are all known names, or an array of exactly one value per
// member in declaration order.

#include <array>
#include <cstddef>
#include <string_view>

#include "core/json/json.h"
#include "core/json/json_values.h"

namespace bw::listing_json {

struct PlainMemberName {
  std::string_view operator()(std::string_view name) const { return name; }
};

// Points `out[i]` at the value of member i (nullptr when the object lacks
// it). False for an object with a member not named, an array of another
// length, or any other kind of value.
template <typename Member, std::size_t N, typename NameOf = PlainMemberName>
bool gather_record_members(const Json& value, const std::array<Member, N>& members,
                           std::array<const Json*, N>& out, NameOf name_of = {}) {
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      bool known = false;
      for (const auto& candidate : members) known = known || name_of(candidate) == name;
      if (!known) return false;
    }
    for (std::size_t i = 0; i < N; ++i) out[i] = find_member(value, name_of(members[i]));
    return true;
  }
  if (value.is_array() && value.size() == N) {
    for (std::size_t i = 0; i < N; ++i) out[i] = &value[i];
    return true;
  }
  return false;
}

}  // namespace bw::listing_json
