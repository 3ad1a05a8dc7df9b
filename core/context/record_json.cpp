/*
 * Reads a record given as an object or an array through one list of member pointers in declaration
 * order, and writes records back as compact text one member at a time. Reader and writer each
 * remember a failure in a flag that later successes do not clear, so results count only after that
 * flag has been tested.
 */
#include "core/context/record_json.h"

#include <string>

#include "core/json/json_values.h"

namespace bw {

std::optional<std::vector<const Json*>> record_members(
    const Json& value, std::initializer_list<std::string_view> names) {
  // These point into `value`, which must outlive the list.
  std::vector<const Json*> members;
  members.reserve(names.size());
  if (value.is_array()) {
    if (value.size() != names.size()) return std::nullopt;
    for (const auto& element : value) members.push_back(&element);
    return members;
  }
  if (!value.is_object() || value.size() != names.size()) return std::nullopt;
  // With equal sizes and distinct names, finding each name also proves that there is no unknown
  // member.
  for (const auto name : names) {
    const Json* member = find_member(value, name);
    if (member == nullptr) return std::nullopt;
    members.push_back(member);
  }
  return members;
}

std::optional<std::string> read_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max) {
  auto v = as_u64(value);
  if (!v || *v > max) return std::nullopt;
  return v;
}

void RecordReader::text(std::size_t i, std::string& out) {
  auto t = read_text(*members_[i]);
  if (!t) ok_ = false; else out = std::move(*t);
}

std::uint64_t RecordReader::number(std::size_t i, std::uint64_t max) {
  auto n = read_unsigned(*members_[i], max);
  if (!n) ok_ = false;
  return n.value_or(0);
}

void RecordWriter::name(std::string_view n) {
  out_ += first_ ? "{" : ",";
  first_ = false;
  append_json_name(out_, n);
}

void RecordWriter::text(std::string_view n, const std::string& t) {
  name(n);
  // The append stands first so that it still runs after an earlier failure.
  ok_ = append_json_text(out_, t) && ok_;
}

void RecordWriter::number(std::string_view n, std::uint64_t x) {
  name(n);
  append_json_u64(out_, x);
}

bool RecordWriter::finish() {
  out_ += '}';
  return ok_;
}

bool append_json_text(std::string& out, std::string_view text) {
  try {
    // The strict handler makes dump throw on invalid UTF-8, which becomes false below.
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::strict);
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

void append_json_u64(std::string& out, std::uint64_t value) { out += std::to_string(value); }

void append_json_name(std::string& out, std::string_view name) {
  // The name is not escaped, so it must need no escaping.
  out += '"';
  out += name;
  out += "\":";
}

}  // namespace bw
