#pragma once
// Shared list predicates of the signed-record validators. Each walks one list
// (member names of a JSON object, or entries) and stops at the first entry
// that decides the answer. A missing member counts as JSON null. The scans
// over member names are in core/protocol/member_scans.h.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/json/json_fwd.h"
#include "core/context/context_data.h"
#include "core/protocol/binding.h"
#include "core/protocol/member_scans.h"

namespace bw {

// Some entry of `cohort_members` has rig_id, generation, proof_id and currency
// equal to the binding's and a policy whose pricing digest is its
// policy_digest. False for an empty or non-array list.
bool cohort_has_binding_member(const Json& cohort_members, const Binding& binding);

// Some text is not 1 to 128 bytes from 0x20 to 0x7E.
bool has_unprintable_identity_text(std::span<const std::string_view> texts);

// Every listing of a rig-ownership observation has a decimal rig id (1 to 20
// digits, no leading 0; its value is not range-checked), a name of 1 to 128
// bytes without surrounding Unicode white space or control characters, and
// an algorithm of 1 to 64 bytes of A-Z a-z 0-9 - . _.
bool are_valid_observed_listings(std::span<const ObservedListing> listings);

}  // namespace bw
