#pragma once
// Readers of outside JSON. The strict reader accepts one meaning per text:
// integers only (u64 or negative i64), no repeated member, at most 127 levels
// of nesting, nothing but white space after the value. Callers bound the size
// before they call it.

#include <initializer_list>
#include <optional>
#include <string_view>

#include "core/json/json.h"

namespace bw {

inline constexpr std::size_t kMaxJsonDepth = 127;

// True when the text starts with a byte-order mark or holds a NUL byte:
// nlohmann's readers skip the first and stop at the second as if the input
// had ended, so every reader built on them refuses such a text first.
bool has_bom_or_nul(std::string_view bytes);

// The tree, or nothing; the reason is deliberately not passed on. The part of
// a tree built before a refusal is wiped.
std::optional<Json> parse_strict_json(std::string_view bytes);

// The ordinary reader of the pricing-protocol replies: the same grammar,
// depth limit, refusal of a byte-order mark and of NUL bytes, but numbers with
// fractions are kept (canonical encoding refuses them later) and a repeated
// member keeps its last value.
std::optional<Json> parse_bounded_json(std::string_view bytes);

// True when `value` is an object with exactly these members and no other.
bool has_exact_members(const Json& value, std::initializer_list<std::string_view> names);

}  // namespace bw
