#include "core/controller/lease_operation.h"

#include <string>

#include "core/json/record_reader.h"

namespace bw {

std::string_view lease_operation_text(LeaseOperation operation) {
  switch (operation) {
    case LeaseOperation::Acquire:
      return "acquire";
    case LeaseOperation::Renew:
      return "renew";
    case LeaseOperation::Release:
      return "release";
  }
  return "release";
}

std::optional<LeaseOperation> parse_lease_operation(std::string_view text) {
  if (text == "acquire") return LeaseOperation::Acquire;
  if (text == "renew") return LeaseOperation::Renew;
  if (text == "release") return LeaseOperation::Release;
  return std::nullopt;
}

std::optional<LeaseOperation> read_lease_operation(const Json& value) {
  auto text = read_enum_text(value);
  if (!text) return std::nullopt;
  return parse_lease_operation(*text);
}

void serialize_lease_operation_field(Json& object, std::string_view name,
                                     LeaseOperation operation) {
  object[std::string(name)] = std::string(lease_operation_text(operation));
}

}  // namespace bw
