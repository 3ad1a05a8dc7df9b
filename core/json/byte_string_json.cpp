#include "core/json/byte_string_json.h"

#include <charconv>
#include <cstdint>
#include <new>
#include <vector>

namespace bw {
namespace {

void append_byte_values(std::string& out, const std::vector<std::uint8_t>& bytes) {
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ',';
    char digits[4];
    const auto written = std::to_chars(digits, digits + sizeof digits, bytes[i]);
    out.append(digits, written.ptr);
  }
  out += ']';
}

// What the canonical writer checks of a member it leaves out: no floating
// point and no more nesting than it would write.
bool encodable(const Json& value, std::size_t depth) {
  switch (value.type()) {
    case Json::value_t::number_float:
      return false;
    case Json::value_t::binary:
      return depth + 1 <= kMaxJsonDepth;
    case Json::value_t::array:
    case Json::value_t::object:
      if (depth + 1 > kMaxJsonDepth) return false;
      for (const Json& child : value) {
        if (!encodable(child, depth + 1)) return false;
      }
      return true;
    default:
      return true;
  }
}

class CanonicalWriter {
 public:
  explicit CanonicalWriter(std::string& out)
      : out_(out),
        serializer_(nlohmann::detail::output_adapter<char>(out), ' ', Json::error_handler_t::strict) {}

  // False for a value canonical encoding refuses; throws what the
  // serializer throws on invalid UTF-8.
  bool write(const Json& value, std::size_t depth, bool skip_signature) {
    switch (value.type()) {
      case Json::value_t::number_float:
        return false;
      case Json::value_t::binary:
        if (depth + 1 > kMaxJsonDepth) return false;
        append_byte_values(out_, value.get_binary());
        return true;
      case Json::value_t::array: {
        if (depth + 1 > kMaxJsonDepth) return false;
        out_ += '[';
        bool first = true;
        for (const Json& element : value) {
          if (!first) out_ += ',';
          first = false;
          if (!write(element, depth + 1, false)) return false;
        }
        out_ += ']';
        return true;
      }
      case Json::value_t::object: {
        if (depth + 1 > kMaxJsonDepth) return false;
        out_ += '{';
        bool first = true;
        // The tree keeps members in byte order, which is the canonical order.
        for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
          if (skip_signature && name == "signature") {
            if (!encodable(member, depth + 1)) return false;
            continue;
          }
          if (!first) out_ += ',';
          first = false;
          serializer_.dump(Json(name), false, true, 0);
          out_ += ':';
          if (!write(member, depth + 1, false)) return false;
        }
        out_ += '}';
        return true;
      }
      default:
        serializer_.dump(value, false, true, 0);
        return true;
    }
  }

 private:
  std::string& out_;
  nlohmann::detail::serializer<Json> serializer_;
};

}  // namespace

JsonReadRules strict_rules_with_byte_strings(std::span<const std::string_view> names,
                                             std::size_t depth) {
  JsonReadRules rules;
  rules.byte_string_members = names;
  rules.byte_string_depth = depth;
  return rules;
}

Result<std::string, CanonicalFailure> canonical_signing_bytes_with_byte_strings(const Json& value) {
  std::string out;
  try {
    CanonicalWriter writer(out);
    if (!writer.write(value, 0, true)) return Err{CanonicalFailure::Unencodable};
  } catch (const Json::exception&) {
    return Err{CanonicalFailure::Unencodable};
  } catch (const std::bad_alloc&) {
    return Err{CanonicalFailure::Unencodable};
  }
  return out;
}

void expand_byte_strings(Json& value) {
  if (value.is_binary()) {
    Json array = Json::array();
    for (std::uint8_t b : value.get_binary()) array.push_back(static_cast<std::uint64_t>(b));
    value = std::move(array);
  } else if (value.is_array() || value.is_object()) {
    for (Json& child : value) expand_byte_strings(child);
  }
}

}  // namespace bw
