#pragma once
// The one reader of the record form every protocol and stored record shares:
// an object of named members, or a positional array of them in declaration
// order. The strict reader has already refused repeated names.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace bw {

struct MemberRule {
  std::string_view name;
  bool optional = false;  // may be missing or null, which both mean absent
  // With `optional`: only a missing member is absent; a null one is kept
  // for the typed reads to judge.
  bool keeps_null = false;
};

// Rules of a record whose every member may be missing, a null being kept.
template <std::size_t N>
constexpr std::array<MemberRule, N> rules_all_may_be_missing(
    const std::array<std::string_view, N>& names) {
  std::array<MemberRule, N> rules{};
  for (std::size_t i = 0; i < N; ++i) rules[i] = MemberRule{names[i], true, true};
  return rules;
}

// The members of one record, in the order of `rules`. The value is either an
// object with only the named members (each required one present), or an
// array of at least `min_array_length` and at most rules.size() elements in
// rule order. An absent optional member is nullptr; a required member given
// as null is kept, for the typed reads to refuse. Nothing for any other shape.
std::optional<std::vector<const Json*>> read_record_members(const Json& value,
                                                            std::span<const MemberRule> rules,
                                                            std::size_t min_array_length);

// The same with every member required: an object of exactly `names` in any
// order, or an array of exactly that many elements.
std::optional<std::vector<const Json*>> read_record_members(
    const Json& value, std::initializer_list<std::string_view> names);

// Typed reads of one member value; nothing for another kind, a null, an
// absent member (nullptr), a negative number or one out of range.
std::optional<std::string> read_text(const Json* value);
std::optional<std::uint64_t> read_u64(const Json* value);
std::optional<std::uint32_t> read_u32(const Json* value);
std::optional<bool> read_bool(const Json* value);
// A JSON integer within [0, max].
std::optional<std::uint64_t> read_unsigned(const Json* value, std::uint64_t max);

// The same, moved into an existing member; false when refused.
bool take_text(const Json* value, std::string& out);
bool take_u64(const Json* value, std::uint64_t& out);

// The text of an enumerated member: the JSON string itself, or the name of a
// one-member object whose value is null.
std::optional<std::string> read_enum_text(const Json& value);

// Typed reads of a record's members by position. A refused read marks the
// whole record refused; the later reads still run, so the caller checks ok()
// once at the end.
class RecordReader {
 public:
  explicit RecordReader(std::span<const Json* const> members) : members_(members) {}
  void text(std::size_t i, std::string& out);
  std::uint64_t number(std::size_t i, std::uint64_t max);  // 0 when refused
  const Json& at(std::size_t i) const { return *members_[i]; }
  void refuse() { ok_ = false; }
  bool ok() const { return ok_; }

 private:
  std::span<const Json* const> members_;
  bool ok_ = true;
};

}  // namespace bw
