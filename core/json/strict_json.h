#pragma once
// Readers of outside JSON. The strict reader accepts one meaning per text:
// integers only (u64 or negative i64), no repeated member, at most 127 levels
// of nesting, nothing but white space after the value. Callers bound the size
// before they call it.

#include <cstddef>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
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

// The number rules and limits of one reader. Every reader of outside JSON is
// the same SAX tree builder under its own rules, so each limit is applied as
// the event arrives, before a large tree can exist. The defaults are the
// strict reader's.
struct JsonReadRules {
  bool fractions = false;            // numbers with a fraction or exponent kept
  bool finite_fractions_only = false;  // ... and then only finite ones
  bool negative_zero = false;        // "-0" kept (as 0)
  bool repeated_keeps_last = false;  // a repeated member keeps its last value; else refused
  std::size_t max_depth = kMaxJsonDepth;
  std::size_t max_array_elements = std::numeric_limits<std::size_t>::max();
  std::size_t max_object_members = std::numeric_limits<std::size_t>::max();
  // Byte strings: the value of a member named here, in an object at
  // `byte_string_depth` levels of nesting (the root is level 1), that is an
  // array of integers 0 to 255 is kept as one binary node holding those
  // bytes instead of one node per byte. Any other value of such a member is
  // kept as it is written. Every other rule above applies unchanged; 0 reads
  // no byte strings.
  std::span<const std::string_view> byte_string_members{};
  std::size_t byte_string_depth = 0;
};

// The tree under `rules`, or nothing; a byte-order mark and NUL bytes are
// always refused, and the part of a tree built before a refusal is wiped.
std::optional<Json> parse_json_with_rules(std::string_view bytes, const JsonReadRules& rules);

// True when `value` is an object with exactly these members and no other.
bool has_exact_members(const Json& value, std::initializer_list<std::string_view> names);

}  // namespace bw
