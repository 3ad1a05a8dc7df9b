#include "client/http/rejection.h"

#include <cstddef>
#include <string>

#include "core/json/json.h"
#include "core/json/strict_json.h"

namespace bw {
namespace {

// Reads only what the record needs: the root must be an object, its `detail`
// member must appear once and be a string; every other member is checked as
// JSON and dropped. The SAX reader keeps no tree, so nesting costs nothing.
class RejectionReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(number_integer_t) { return scalar(); }
  bool number_unsigned(number_unsigned_t) { return scalar(); }
  bool number_float(number_float_t, const string_t&) { return scalar(); }
  bool binary(binary_t&) { return scalar(); }
  bool string(string_t& value) {
    if (depth_ == 0) return false;
    if (at_detail_value()) {
      detail_ = value;
      expecting_detail_ = false;
    }
    return true;
  }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& name) {
    if (depth_ == 1 && name == "detail") {
      if (seen_detail_) return false;  // given twice
      seen_detail_ = true;
      expecting_detail_ = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  const std::optional<std::string>& detail() const { return detail_; }

 private:
  bool at_detail_value() const { return depth_ == 1 && expecting_detail_; }
  bool scalar() {
    if (depth_ == 0) return false;     // the root is no object
    return !at_detail_value();         // `detail` is not a string
  }
  bool open(bool object) {
    if (depth_ == 0 && !object) return false;
    if (at_detail_value()) return false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool seen_detail_ = false;
  bool expecting_detail_ = false;
  std::optional<std::string> detail_;
};

}  // namespace

std::optional<std::string> decode_rejection(std::string_view bytes) {
  if (has_bom_or_nul(bytes)) return std::nullopt;
  RejectionReader reader;
  bool ok = false;
  try {
    // Strict: nothing but white space may follow the object.
    ok = Json::sax_parse(bytes.begin(), bytes.end(), &reader, Json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return reader.detail();
}

std::optional<std::string> decode_rejection(std::span<const std::uint8_t> bytes) {
  return decode_rejection(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace bw
