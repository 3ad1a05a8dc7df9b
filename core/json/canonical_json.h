#pragma once
// Canonical JSON: the one byte form that every signature and digest covers.
// Members sorted by the raw bytes of their names, no white space, integers
// only, every character from U+007F up written as \u escapes.

#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/util/result.h"

namespace bw {

// The single way canonical encoding fails: a floating-point number anywhere in
// the tree, or a text that is not valid UTF-8. Its number is 3; each caller
// reports it under its own code.
enum class CanonicalFailure : std::uint8_t { Unencodable = 3 };

Result<std::string, CanonicalFailure> canonical_json_bytes(const Json& value);

// Canonical JSON of `value` without its top-level `signature` member (nested
// `signature` members stay). `value` itself is not changed.
Result<std::string, CanonicalFailure> canonical_signing_bytes(const Json& value);

// Lowercase hex SHA-256 of the canonical JSON of {"domain": tag, "value": value}.
Result<std::string, CanonicalFailure> domain_digest(std::string_view tag, const Json& value);

// Lowercase hex SHA-256 of the canonical JSON of `value`, with no domain.
Result<std::string, CanonicalFailure> json_value_digest(const Json& value);

// Compact JSON as the ordinary writer produces it: no white space, members in
// the tree's (byte) order, non-ASCII written as raw UTF-8. Nothing on invalid
// UTF-8. Floating-point numbers are written as nlohmann writes them; callers
// that sign first have already refused them.
Result<std::string, CanonicalFailure> compact_json(const Json& value);

}  // namespace bw
