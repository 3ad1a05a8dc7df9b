#pragma once
// The JSON forms of the pricing binding: its value tree, its compact
// declaration-order text, and its strict reader. Copy and comparison are the
// struct's own (a copy shares nothing; == compares all 16 members).

#include <optional>
#include <string>

#include "core/json/json_fwd.h"
#include "core/protocol/binding.h"

namespace bw {

// An object with the 16 members: the 14 texts as strings, activation_epoch
// and generation as unsigned integers.
Json pricing_binding_to_value(const Binding& binding);

// Sets the six members that name what a pricing challenge is about
// (context_id, observation_digest, rig_id, generation, proof_id,
// premium_id) on a request payload.
void set_binding_subject(Json& payload, const Binding& binding);

// The compact text with the members in declaration order, strings escaped as
// the stored forms escape them (quote, backslash and controls only; other
// characters as raw UTF-8). Nothing when a text is not valid UTF-8.
std::optional<std::string> write_pricing_binding_json(const Binding& binding);

// Reads one binding: an object holding exactly the 16 members in any order
// (the tree has already refused repeated members), the 14 texts as strings and
// the two counters as JSON integers from 0 to 2^64 - 1; or an array of the 16
// values in declaration order. Checks the JSON forms only, never the values.
std::optional<Binding> read_pricing_binding(const Json& value);

}  // namespace bw
