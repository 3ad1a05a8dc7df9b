#pragma once
// A file binding member as the record reader hands it over: absent (nullptr)
// or a value in either form of the binding records.

#include <optional>

#include "platform/files/file_binding.h"
#include "profile/open_profile/initialization/binding_records.h"

namespace bw {

inline std::optional<FileBinding> read_binding_value(const Json* value) {
  if (value == nullptr) return std::nullopt;
  return read_file_binding_json(*value);
}

}  // namespace bw
