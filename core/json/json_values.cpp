/*
 * Reads integers and members out of JSON trees and compares two trees. Member access goes through
 * find_member, which answers a value that is no object and a missing name alike with nullptr, and
 * as_u64 settles which numbers count as unsigned. json_equal builds on both and calls itself for
 * nested values. Pointers handed out lead into the caller's tree and hold only while that tree is
 * unchanged.
 */
#include "core/json/json_values.h"

#include <limits>

namespace bw {
namespace {

bool is_integer(const Json& v) { return v.is_number_integer(); }  // signed or unsigned
}  // namespace

// Built on the first call and kept until the program ends, so the reference may be held.
const Json& json_null() {
  static const Json null_value(nullptr);
  return null_value;
}

std::optional<std::uint64_t> as_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // is_number_integer is also true for unsigned nodes, so those had to leave first: 2^64 - 1 read
  // as int64 would look negative. Here a signed 5 passes and -1 gives nothing.
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> as_u32(const Json& value) {
  auto number = as_u64(value);
  // 4294967295 passes and 4294967296 is refused; the cast alone would turn it into 0.
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

const Json* find_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto& members = object.get_ref<const Json::object_t&>();
  auto it = members.find(std::string(name));
  return it == members.end() ? nullptr : &it->second;
}

std::optional<std::uint64_t> u64_member(const Json& object, std::string_view name) {
  const Json* member = find_member(object, name);
  if (member == nullptr) return std::nullopt;
  return as_u64(*member);
}

const std::string* text_member(const Json& object, std::string_view name) {
  const Json* member = find_member(object, name);
  if (member == nullptr || !member->is_string()) return nullptr;
  return &member->get_ref<const std::string&>();
}

bool json_equal(const Json& a, const Json& b) {
  if (is_integer(a) && is_integer(b)) {
    // Two signed values are compared as they stand, because as_u64 would give nothing for -1 and
    // make it unequal to itself.
    if (a.is_number_unsigned() == b.is_number_unsigned()) {
      return a.is_number_unsigned() ? a.get<std::uint64_t>() == b.get<std::uint64_t>()
                                    : a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    // One side is signed, the other unsigned. A negative side gives nothing here, so -1 never
    // matches 2^64 - 1.
    auto ua = as_u64(a);
    auto ub = as_u64(b);
    return ua && ub && *ua == *ub;
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::boolean:
      return a.get<bool>() == b.get<bool>();
    case Json::value_t::number_float:
      return a.get<double>() == b.get<double>();
    case Json::value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      // Sizes are not compared first, since {"x":null} and {} have to come out equal.
      for (const auto& [name, value] : a.items()) {
        const Json* other = find_member(b, name);
        if (!json_equal(value, other ? *other : json_null())) return false;
      }
      // Names found in both were compared above; only those that `a` lacks are left, as "x" in {}
      // against {"x":1}, which is unequal.
      for (const auto& [name, value] : b.items()) {
        if (find_member(a, name) == nullptr && !value.is_null()) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

bool member_equal(const Json& a, const Json& b, std::string_view name) {
  const Json* x = find_member(a, name);
  const Json* y = find_member(b, name);
  return json_equal(x ? *x : json_null(), y ? *y : json_null());
}

}  // namespace bw
