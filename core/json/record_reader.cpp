/*
 * Turns a record value into a list of member pointers in rule order, then turns those pointers
 * into typed values. read_record_members checks the shape alone; the read and take functions check
 * each value's kind and range, and RecordReader gathers their refusals into one flag. The list
 * points into the tree it was read from, so that tree must outlive both the list and a
 * RecordReader over it.
 */
#include "core/json/record_reader.h"

#include <utility>

#include "core/json/json_values.h"

namespace bw {

std::optional<std::vector<const Json*>> read_record_members(const Json& value,
                                                            std::span<const MemberRule> rules,
                                                            std::size_t min_array_length) {
  std::vector<const Json*> members(rules.size(), nullptr);
  if (value.is_array()) {
    // The upper bound keeps rules[i] in range. Nothing below looks for missing required members of
    // an array, so min_array_length must reach past the last required rule: with three rules and
    // only the last optional, it is 2.
    if (value.size() < min_array_length || value.size() > rules.size()) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) {
      const Json& element = value[i];
      // The slot stays nullptr, just as if the array had ended before it.
      if (element.is_null() && rules[i].optional && !rules[i].keeps_null) continue;
      members[i] = &element;
    }
    return members;
  }
  if (!value.is_object()) return std::nullopt;
  // The strict reader has already refused repeated names.
  for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
    // rules.size() stands for "no rule has this name", as no real index reaches it.
    std::size_t index = rules.size();
    for (std::size_t i = 0; i < rules.size(); ++i) {
      if (rules[i].name == name) {
        index = i;
        break;
      }
    }
    // One unknown name refuses the whole record.
    if (index == rules.size()) return std::nullopt;
    if (member.is_null() && rules[index].optional && !rules[index].keeps_null) continue;
    members[index] = &member;
  }
  // A required member is missing (a null one is kept, so it cannot be null here).
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (members[i] == nullptr && !rules[i].optional) return std::nullopt;
  }
  return members;
}

std::optional<std::vector<const Json*>> read_record_members(
    const Json& value, std::initializer_list<std::string_view> names) {
  std::vector<MemberRule> rules;
  rules.reserve(names.size());
  for (std::string_view name : names) rules.push_back(MemberRule{name});
  return read_record_members(value, rules, rules.size());
}

std::optional<std::string> read_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint64_t> read_u64(const Json* value) {
  if (value == nullptr) return std::nullopt;
  return as_u64(*value);
}

std::optional<std::uint32_t> read_u32(const Json* value) {
  if (value == nullptr) return std::nullopt;
  return as_u32(*value);
}

std::optional<bool> read_bool(const Json* value) {
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::uint64_t> read_unsigned(const Json* value, std::uint64_t max) {
  auto number = read_u64(value);
  if (!number || *number > max) return std::nullopt;
  return number;
}

// On a refusal `out` keeps its old value.
bool take_text(const Json* value, std::string& out) {
  auto text = read_text(value);
  if (!text) return false;
  out = std::move(*text);
  return true;
}

bool take_u64(const Json* value, std::uint64_t& out) {
  auto number = read_u64(value);
  if (!number) return false;
  out = *number;
  return true;
}

std::optional<std::string> read_enum_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Both "a" and {"a":null} give "a", while {"a":1} gives nothing. The size test comes before
  // begin(), which must not be read on an empty object.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return value.begin().key();
  }
  return std::nullopt;
}

// `i` is not checked and must be below the number of members. Nothing sets ok_ back to true, so
// one refusal lasts.
void RecordReader::text(std::size_t i, std::string& out) {
  if (!take_text(members_[i], out)) ok_ = false;
}

std::uint64_t RecordReader::number(std::size_t i, std::uint64_t max) {
  auto n = read_unsigned(members_[i], max);
  if (!n) ok_ = false;
  // A refused number and a real 0 look alike here; only ok() tells them apart.
  return n.value_or(0);
}

}  // namespace bw
