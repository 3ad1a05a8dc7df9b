#pragma once
// Canonical JSON: the one byte form that every signature and digest covers.
// Members sorted by the raw bytes of their names, no white space, integers
// only, every character from U+007F up written as \u escapes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/util/result.h"
#include "core/util/secret_bytes.h"

namespace bw {

// The single way canonical encoding fails: a floating-point number anywhere in
// the tree, a text that is not valid UTF-8, or more levels of nesting than the
// strict reader accepts (kMaxJsonDepth). Its number is 3; each caller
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

// The canonical and the compact text of `value` appended to wiping storage,
// for values that carry secrets: no plain copy of the text is made. False
// (and `out` holding part of the text) when the value cannot be encoded;
// `enclosing_depth` counts the containers the caller writes around it.
bool append_canonical_json(const Json& value, SecretText& out, std::size_t enclosing_depth = 0);
bool append_compact_json(const Json& value, SecretText& out, std::size_t enclosing_depth = 0);

}  // namespace bw
