#pragma once
// Reading one of a fixed list of names from a JSON value: the kind of an
// economics event and the retirement of a provider-context completion.
// Only a JSON string is a name; a variant index or any other value is not.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/util/result.h"

namespace bw {

struct NameReadError {
  std::string message;
};

// The name's position in `names` (length and bytes compared); otherwise an
// error that names the expected names in their order.
Result<std::size_t, NameReadError> read_json_name(const Json& value,
                                                  std::span<const std::string_view> names);

// The same for a name given as text (a member's key).
Result<std::size_t, NameReadError> json_name_index(std::string_view name,
                                                   std::span<const std::string_view> names);

}  // namespace bw
