#pragma once
// The JSON forms of a flat record: members that are all texts or unsigned
// 64-bit counters, named in declaration order by a table. `Fields` supplies
//   static constexpr std::array<std::string_view, N> kNames;
//   template <class R> static auto text(R&, std::size_t) -> std::string* (or const);
//   template <class R> static auto count(R&, std::size_t) -> std::uint64_t* (or const);
// the member pointer at an index, or nullptr where a member of the other kind
// stands.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/canonical_json.h"
#include "core/json/json.h"
#include "core/json/json_values.h"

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

// The compact text in declaration order, strings as the compact writer
// escapes them; nothing when a text is not valid UTF-8.
template <class Fields, class Record>
std::optional<std::string> write_json(const Record& record) {
  std::string out = "{";
  for (std::size_t i = 0; i < Fields::kNames.size(); ++i) {
    if (i != 0) out += ',';
    out += '"';
    out += Fields::kNames[i];
    out += "\":";
    if (const std::string* text = Fields::text(record, i)) {
      auto written = compact_json(Json(*text));
      if (!written.ok()) return std::nullopt;
      out += *written;
    } else if (const std::uint64_t* count = Fields::count(record, i)) {
      out += std::to_string(*count);
    } else {
      return std::nullopt;
    }
  }
  out += '}';
  return out;
}

// An object of exactly the members in any order (the tree has already
// refused repeated members), or an array of them in declaration order; texts
// as strings, counters as JSON integers from 0 to 2^64 - 1. Only the JSON
// forms are checked, never the values.
template <class Fields, class Record>
std::optional<Record> read(const Json& value) {
  Record out;
  const auto& names = Fields::kNames;
  if (value.is_array()) {
    if (value.size() != names.size()) return std::nullopt;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!read_member<Fields>(out, i, value[i])) return std::nullopt;
    }
    return out;
  }
  // No repeated member, so every name found in an object of this size
  // means exactly these members.
  if (!value.is_object() || value.size() != names.size()) return std::nullopt;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Json* member = find_member(value, names[i]);
    if (member == nullptr || !read_member<Fields>(out, i, *member)) return std::nullopt;
  }
  return out;
}

}  // namespace bw::flat_record
