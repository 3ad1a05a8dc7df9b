#pragma once
// The owner economics form read for SaveEconomics: the seven fields
// exactly, or the first field that breaks its rule, named for the form to
// mark with the rule beside it. The rules are the worker's: exact decimal
// amounts of 0 or more, power above 0 and the fee fraction below 1.

#include <optional>

#include "core/economics/owner_economics.h"
#include "desktop/window_model.h"
#include "desktop/workspace/policy_draft.h"

namespace bw {

// `field` is the field's name in the form ("economics_power_watts").
std::optional<PolicyFieldFault> find_economics_field_fault(const PolicyModel& policy);

// The seven fields in the worker's order, canonical; nothing when any
// fails its rule.
std::optional<OwnerEconomicsWire> read_owner_economics(const PolicyModel& policy);

}  // namespace bw
