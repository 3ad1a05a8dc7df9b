#pragma once
// Records that carry long byte strings store each one as a JSON array of
// integers 0 to 255. Read and signed as ordinary trees, every byte becomes a
// node of its own, built, written and freed on each verified load. Here a
// byte string is one binary node instead: the strict reader keeps the named
// members as bytes (JsonReadRules::byte_string_members), and the canonical
// writer below writes a binary node as the array of its byte values, so the
// bytes signed and stored are exactly those of the ordinary tree.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/json/canonical_json.h"
#include "core/json/json.h"
#include "core/json/strict_json.h"
#include "core/util/result.h"

namespace bw {

// The strict reader's rules, with the byte strings `names` of the objects at
// `depth` (the root object is depth 1) kept as binary nodes. `names` must
// outlive the rules.
JsonReadRules strict_rules_with_byte_strings(std::span<const std::string_view> names,
                                             std::size_t depth);

// The canonical signing bytes (canonical_signing_bytes) of `value`, in which
// each binary node is written as the array of its byte values and counts as
// one level of nesting, as that array would.
Result<std::string, CanonicalFailure> canonical_signing_bytes_with_byte_strings(const Json& value);

// Appends `bytes` as the compact array of their values ("[]" when empty), as
// nlohmann writes the array of those integers.
void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes);

// The ordinary tree: every binary node becomes the array of its byte values.
void expand_byte_strings(Json& value);

}  // namespace bw
