#pragma once
// The operation of a controller lease request and its texts.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json/json_fwd.h"

namespace bw {

enum class LeaseOperation : std::uint8_t { Acquire = 0, Renew = 1, Release = 2 };

// "acquire", "renew" or "release".
std::string_view lease_operation_text(LeaseOperation operation);

// The operation named by exactly one of the three texts.
std::optional<LeaseOperation> parse_lease_operation(std::string_view text);

// An operation as the service's records may spell it: the text, or a
// one-member object whose name is the text and whose value is null.
std::optional<LeaseOperation> read_lease_operation(const Json& value);

// Adds member `name` with the operation's text to an object tree.
void serialize_lease_operation_field(Json& object, std::string_view name,
                                     LeaseOperation operation);

}  // namespace bw
