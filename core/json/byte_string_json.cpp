#include "core/json/byte_string_json.h"

#include <charconv>
#include <cstring>
#include <cstdint>
#include <new>
#include <vector>

namespace bw {
namespace {

// The decimal text of every byte value, so that a byte costs one copy.
struct ByteTexts {
  char text[256][4];
  std::uint8_t length[256];
  ByteTexts() : text{}, length{} {
    for (unsigned b = 0; b < 256; ++b) {
      const auto written = std::to_chars(text[b], text[b] + 4, b);
      length[b] = static_cast<std::uint8_t>(written.ptr - text[b]);
    }
  }
};

const ByteTexts& byte_texts() {
  static const ByteTexts texts;
  return texts;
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
        append_byte_array(out_, value.get_binary());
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

void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes) {
  const ByteTexts& texts = byte_texts();
  // At most four characters a byte (three digits and a comma), written in
  // place and then cut to length.
  const std::size_t start = out.size();
  out.resize(start + 2 + bytes.size() * 4);
  char* at = out.data() + start;
  *at++ = '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) *at++ = ',';
    const std::uint8_t b = bytes[i];
    std::memcpy(at, texts.text[b], 4);
    at += texts.length[b];
  }
  *at++ = ']';
  out.resize(static_cast<std::size_t>(at - out.data()));
}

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
