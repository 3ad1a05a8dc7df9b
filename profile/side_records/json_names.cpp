/*
 * Finds a name in the caller's list and returns its position, or an error that spells out the
 * whole list. The JSON entry refuses a value that is not a string, then shares the text lookup.
 */
#include "profile/side_records/json_names.h"

namespace bw {
namespace {

std::string expected_names(std::span<const std::string_view> names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Names a, b and c read as a, b or c; two names take only the or.
    if (i != 0) text += i + 1 == names.size() ? " or " : ", ";
    text += "`";
    text += names[i];
    text += "`";
  }
  return text;
}

}  // namespace

Result<std::size_t, NameReadError> json_name_index(std::string_view name,
                                                   std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (name == names[i]) return i;
  }
  return Err{NameReadError{"unknown name, expected " + expected_names(names)}};
}

Result<std::size_t, NameReadError> read_json_name(const Json& value,
                                                  std::span<const std::string_view> names) {
  if (!value.is_string()) {
    return Err{NameReadError{"invalid type: expected a string naming " + expected_names(names)}};
  }
  return json_name_index(value.get_ref<const std::string&>(), names);
}

}  // namespace bw
