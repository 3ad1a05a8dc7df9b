#pragma once
// One rig of a provider-context or lease scope, and the rule a scope list
// must pass: 1 to 1,000 well-formed entries in strictly ascending rig order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_fwd.h"

namespace bw {

class CompactWriter;

struct RigScope {
  std::string rig_id;
  std::uint64_t generation = 0;
  std::string proof_id;

  friend bool operator==(const RigScope&, const RigScope&) = default;
};

inline constexpr std::size_t kMaxRigScopes = 1000;

// 1 to 1,000 entries; each rig_id a positive u64 decimal without a leading
// zero, each proof_id 32 lowercase hex, each generation 1 to 2^63 - 2; rig ids
// strictly ascending (shorter first, then byte order), so none repeats.
bool is_valid_rig_scope_list(const std::vector<RigScope>& scopes);

// Element by element, in order, including the length.
bool scopes_equal(const std::vector<RigScope>& a, const std::vector<RigScope>& b);

// {"rig_id": text, "generation": integer, "proof_id": text}, and the array of
// them in list order.
Json rig_scope_to_value(const RigScope& scope);
Json scope_list_to_value(const std::vector<RigScope>& scopes);

// Reads one scope from an object of exactly its three members or an array of
// three elements in member order; texts must be strings and the generation an
// unsigned integer.
std::optional<RigScope> rig_scope_from_value(const Json& value);
// An array of scopes, each read as above; an empty array gives an empty list.
std::optional<std::vector<RigScope>> scope_list_from_value(const Json& value);

// Appends the compact declaration-order form {"rig_id":..,"generation":..,
// "proof_id":..}, or the array of them; false when a text is not valid UTF-8.
bool write_rig_scope(std::string& out, const RigScope& scope);
bool write_scope_list(std::string& out, const std::vector<RigScope>& scopes);
// The same written into a record's writer.
void write_rig_scope(CompactWriter& w, const RigScope& scope);
void write_scope_list(CompactWriter& w, const std::vector<RigScope>& scopes);

}  // namespace bw
