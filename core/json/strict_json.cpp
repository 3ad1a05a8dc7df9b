#include "core/json/strict_json.h"

#include "core/json/byte_string_scan.h"
#include "core/json/json_wipe.h"
#include "core/util/secret_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bw {
namespace {

// Builds the tree from nlohmann's SAX events. A stock DOM parse would accept
// repeated members (last wins), -0, numbers beyond 64 bits (as floats) and any
// depth; each of these is refused here as the event arrives.
class TreeBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit TreeBuilder(const JsonReadRules& rules) : rules_(rules) {}

  bool null() { return spill() && put(Json(nullptr)) != nullptr; }
  bool boolean(bool v) { return spill() && put(Json(v)) != nullptr; }
  bool number_integer(number_integer_t v) {
    // Only texts with a minus sign arrive here; a value of 0 means "-0".
    if (v >= 0 && !rules_.negative_zero) return false;
    return spill() && put(Json(v)) != nullptr;
  }
  bool number_unsigned(number_unsigned_t v) {
    if (collecting_ && v <= 0xff) {
      // Counted like the array element it stands for.
      if (bytes_.size() >= rules_.max_array_elements) return false;
      bytes_.push_back(static_cast<std::uint8_t>(v));
      return true;
    }
    return spill() && put(Json(v)) != nullptr;
  }
  bool number_float(number_float_t v, const string_t&) {
    // Fractions, exponents and integers outside 64 bits all arrive as floats.
    if (!rules_.fractions) return false;
    if (rules_.finite_fractions_only && !std::isfinite(v)) return false;
    return spill() && put(Json(v)) != nullptr;
  }
  bool string(string_t& v) { return spill() && put(Json(std::move(v))) != nullptr; }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return spill() && open(Json::object()); }
  bool start_array(std::size_t) {
    const bool byte_string = byte_slot_ && !stack_.empty() && stack_.back()->is_object();
    if (!spill() || !open(Json::array())) return false;
    collecting_ = byte_string;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() {
    if (collecting_ && scan_ != nullptr) {
      // The scan took this byte string's elements out of the text: they are
      // the next bytes it kept. Anything else means the scan and the parser
      // saw the text differently, and the text is read again as it stands.
      if (!bytes_.empty() || taken_ >= scan_->strings.size()) {
        disagreed_ = true;
        return false;
      }
      std::vector<std::uint8_t>& taken = scan_->strings[taken_++];
      if (taken.size() > rules_.max_array_elements) return false;
      bytes_ = std::move(taken);
    }
    if (collecting_) {
      // The whole array was bytes: it becomes one binary node.
      *stack_.back() = Json::binary(std::move(bytes_));
      bytes_ = {};
      collecting_ = false;
    }
    return close();
  }

  bool key(string_t& name) {
    byte_slot_ = rules_.byte_string_depth != 0 && stack_.size() == rules_.byte_string_depth &&
                 std::find(rules_.byte_string_members.begin(), rules_.byte_string_members.end(),
                           std::string_view(name)) != rules_.byte_string_members.end();
    auto& members = stack_.back()->get_ref<Json::object_t&>();
    // Looked up before anything is moved: a repeated name stays in `name`,
    // where it is wiped, instead of in a map node freed unwiped.
    auto it = members.find(name);
    if (it != members.end()) {
      if (!rules_.repeated_keeps_last) {
        wipe_and_release(name);
        return false;
      }
      it->second = nullptr;
    } else {
      // A member is counted once its name is read, like an array element.
      if (members.size() >= rules_.max_object_members) {
        wipe_and_release(name);
        return false;
      }
      it = members.emplace(std::move(name), nullptr).first;
    }
    slot_ = &it->second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  // Reads the text the scan left, taking the byte strings from the scan.
  void use_scan(ByteStringScan& scan) { scan_ = &scan; }
  // Whether every byte string of the scan was taken, each at its place.
  bool scan_agreed() const { return !disagreed_ && (scan_ == nullptr || taken_ == scan_->strings.size()); }

  Json take() { return std::move(root_); }
  // A refused text may have been a secret document: its parsed part is
  // wiped rather than merely freed.
  void discard() noexcept {
    stack_.clear();
    slot_ = nullptr;
    secure_wipe(bytes_.data(), bytes_.size());
    bytes_ = {};
    collecting_ = false;
    wipe_json_texts(root_);
  }

 private:
  // A byte-string array that turns out to hold something other than bytes
  // is kept as the ordinary array it is: the bytes read so far become its
  // first elements.
  bool spill() {
    if (!collecting_) return true;
    collecting_ = false;
    auto& elements = stack_.back()->get_ref<Json::array_t&>();
    elements.reserve(bytes_.size() + 1);
    for (std::uint8_t b : bytes_) elements.emplace_back(static_cast<number_unsigned_t>(b));
    secure_wipe(bytes_.data(), bytes_.size());
    bytes_.clear();
    return true;
  }

  Json* put(Json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      auto& elements = top->get_ref<Json::array_t&>();
      if (elements.size() >= rules_.max_array_elements) return nullptr;
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool open(Json&& container) {
    if (stack_.size() >= rules_.max_depth) return false;
    Json* placed = put(std::move(container));
    if (placed == nullptr) return false;
    stack_.push_back(placed);
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  JsonReadRules rules_;
  Json root_;
  std::vector<Json*> stack_;
  Json* slot_ = nullptr;
  bool byte_slot_ = false;    // the member being read is a byte string's
  bool collecting_ = false;   // the innermost array is read into bytes_
  std::vector<std::uint8_t> bytes_;
  ByteStringScan* scan_ = nullptr;
  std::size_t taken_ = 0;     // byte strings of the scan taken so far
  bool disagreed_ = false;
};

std::optional<Json> parse_text(std::string_view bytes, const JsonReadRules& rules, ByteStringScan* scan) {
  TreeBuilder builder(rules);
  if (scan != nullptr) builder.use_scan(*scan);
  bool ok = false;
  try {
    ok = Json::sax_parse(bytes.begin(), bytes.end(), &builder,
                         nlohmann::detail::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || !builder.scan_agreed()) {
    builder.discard();
    return std::nullopt;
  }
  return builder.take();
}

}  // namespace

std::optional<Json> parse_json_with_rules(std::string_view bytes, const JsonReadRules& rules) {
  if (has_bom_or_nul(bytes)) return std::nullopt;
  if (rules.byte_string_depth != 0) {
    if (auto scan = scan_byte_strings(bytes, rules.byte_string_members, rules.byte_string_depth)) {
      auto tree = parse_text(scan->text, rules, &*scan);
      if (tree) return tree;
      // A refusal is confirmed on the text as written, so that only the
      // ordinary reader's rules ever refuse a text.
    }
  }
  return parse_text(bytes, rules, nullptr);
}

bool has_bom_or_nul(std::string_view bytes) {
  // nlohmann skips a leading byte-order mark and stops at a NUL byte as if
  // the input had ended; neither can be part of a JSON text we accept.
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF) {
    return true;
  }
  return bytes.find('\0') != std::string_view::npos;
}

std::optional<Json> parse_strict_json(std::string_view bytes) {
  return parse_json_with_rules(bytes, JsonReadRules{});
}

std::optional<Json> parse_bounded_json(std::string_view bytes) {
  JsonReadRules rules;
  rules.fractions = true;
  rules.repeated_keeps_last = true;
  return parse_json_with_rules(bytes, rules);
}

bool has_exact_members(const Json& value, std::initializer_list<std::string_view> names) {
  if (!value.is_object() || value.size() != names.size()) return false;
  const auto& members = value.get_ref<const Json::object_t&>();
  for (std::string_view name : names) {
    if (members.find(std::string(name)) == members.end()) return false;
  }
  return true;
}

}  // namespace bw
