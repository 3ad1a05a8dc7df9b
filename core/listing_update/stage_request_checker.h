#pragma once
// The check of a listing-update stage request's own contents, before it is
// signed and again whenever a stored record of it is read back: the payload
// holds exactly the stage's members in their forms, and `expected` holds
// exactly the earlier signed replies the stage rests on, of this binding and
// agreeing with the payload.

#include <string_view>

#include "core/json/json_fwd.h"
#include "core/pricing/pending.h"
#include "core/protocol/binding.h"

namespace bw {

// True or false; an operation that is not one of the thirteen stage and
// recover operations is false.
bool check_listing_stage_request(std::string_view operation, const Json& payload,
                                 const Json& expected, const Binding& binding);

// The same over a retained record (its request's operation and payload).
bool check_listing_update_pending(const Pending& record);

}  // namespace bw
