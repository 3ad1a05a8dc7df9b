#include "core/tests/context/value_fields_support.h"

namespace bw {

void serialize_scope_field(Json& object, const std::vector<RigScope>& scopes) {
  object["scope"] = scope_list_to_value(scopes);
}

void serialize_context_field(Json& object, const ContextData& context) {
  object["context"] = context_data_to_value(context);
}

}  // namespace bw
