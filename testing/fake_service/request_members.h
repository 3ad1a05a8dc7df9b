#pragma once
// Reading the fakes' parsed requests: a member that is missing, or a member
// of something that is not an object, reads as null (or as the empty text),
// so that each script answers a malformed request by its own rules.

#include <string>
#include <string_view>

#include "core/json/json.h"

namespace bw::testing {

inline const Json& member(const Json& object, std::string_view name) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  const auto found = object.find(name);
  return found == object.end() ? kNull : *found;
}

inline std::string text(const Json& object, std::string_view name) {
  const Json& value = member(object, name);
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace bw::testing
