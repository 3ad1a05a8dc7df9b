#pragma once
// The JSON forms of a flat record: members that are all texts or unsigned
// 64-bit counters, named in declaration order by a table. `Fields` supplies
//   static constexpr std::array<std::string_view, N> kNames;
//   template <class R> static auto text(R&, std::size_t) -> std::string* (or const);
//   template <class R> static auto count(R&, std::size_t) -> std::uint64_t* (or const);
// the member pointer at an index, or nullptr where a member of the other kind
// stands.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "core/json/compact_writer.h"
#include "core/json/json.h"
#include "core/json/json_values.h"
#include "core/json/record_reader.h"

namespace bw::flat_record {

template <class Fields, class Record>
bool read_member(Record& out, std::size_t index, const Json& value) {
  if (std::string* text = Fields::text(out, index)) {
    if (!value.is_string()) return false;
    *text = value.template get_ref<const std::string&>();
    return true;
  }
  auto count = as_u64(value);
  std::uint64_t* field = Fields::count(out, index);
  if (!count || field == nullptr) return false;
  *field = *count;
  return true;
}

// An object of every member: texts as strings, counters as unsigned integers.
template <class Fields, class Record>
Json to_value(const Record& record) {
  Json value = Json::object();
  for (std::size_t i = 0; i < Fields::kNames.size(); ++i) {
    const std::string name(Fields::kNames[i]);
    if (const std::string* text = Fields::text(record, i)) {
      value[name] = *text;
    } else if (const std::uint64_t* count = Fields::count(record, i)) {
      value[name] = *count;
    }
  }
  return value;
}

// The compact text in declaration order; nothing when a text is not valid
// UTF-8.
template <class Fields, class Record>
std::optional<std::string> write_json(const Record& record) {
  CompactWriter w;
  w.begin_object();
  for (std::size_t i = 0; i < Fields::kNames.size(); ++i) {
    w.key(Fields::kNames[i]);
    if (const std::string* text = Fields::text(record, i)) {
      w.text(*text);
    } else if (const std::uint64_t* count = Fields::count(record, i)) {
      w.u64(*count);
    } else {
      w.fail();
    }
  }
  w.end_object();
  return w.take_plain();
}

// The record form with every member required; texts as strings, counters as
// JSON integers from 0 to 2^64 - 1. Only the JSON forms are checked, never
// the values.
template <class Fields, class Record>
std::optional<Record> read(const Json& value) {
  const auto& names = Fields::kNames;
  std::array<MemberRule, std::tuple_size_v<std::remove_cvref_t<decltype(names)>>> rules{};
  for (std::size_t i = 0; i < names.size(); ++i) rules[i] = MemberRule{names[i]};
  auto members = read_record_members(value, rules, rules.size());
  if (!members) return std::nullopt;
  Record out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!read_member<Fields>(out, i, *(*members)[i])) return std::nullopt;
  }
  return out;
}

}  // namespace bw::flat_record
