#pragma once
// Members of the state a fake service keeps between runs, read strictly: a
// member that is missing or of another type makes the whole state unusable.

#include <cstdint>
#include <string>

#include "core/json/json.h"

namespace bw::testing {

inline bool read_text(const Json& object, const char* name, std::string& out) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

inline bool read_count(const Json& object, const char* name, std::uint64_t& out) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number_unsigned()) return false;
  out = found->get<std::uint64_t>();
  return true;
}

}  // namespace bw::testing
