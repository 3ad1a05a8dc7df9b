#pragma once
// Member writers of the value trees from which the provider-context records'
// canonical digests are computed. The tree's member order does not matter:
// it is written as canonical JSON.

#include <vector>

#include "core/context/rig_scope.h"
#include "core/json/json_fwd.h"
#include "core/context/context_data.h"

namespace bw {

// Adds member `scope`: the rig scope list in its value form.
void serialize_scope_field(Json& object, const std::vector<RigScope>& scopes);

// Adds member `context`: the context data in its value form.
void serialize_context_field(Json& object, const ContextData& context);

}  // namespace bw
