#include "client/json_bounded/bounded_json.h"

#include <cmath>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/json/strict_json.h"

namespace bw {
namespace {

// Builds the tree from nlohmann's SAX events, so every limit is applied as
// the event arrives instead of after a whole (possibly huge) tree exists.
class BoundedBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) {
    if (!std::isfinite(v)) return false;
    return put(Json(v));
  }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    auto& members = stack_.back()->get_ref<Json::object_t&>();
    auto [it, inserted] = members.emplace(std::move(name), nullptr);
    if (!inserted) return false;
    // A member is counted once it is read whole, like an array element.
    if (members.size() > kMaxBoundedJsonObjectMembers) return false;
    slot_ = &it->second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  Json take() { return std::move(root_); }

 private:
  bool put(Json&& value) { return place(std::move(value)) != nullptr; }

  Json* place(Json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      auto& elements = top->get_ref<Json::array_t&>();
      if (elements.size() >= kMaxBoundedJsonArrayElements) return nullptr;
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool open(Json&& container) {
    if (stack_.size() >= kMaxBoundedJsonDepth) return false;
    Json* placed = place(std::move(container));
    if (placed == nullptr) return false;
    stack_.push_back(placed);
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> stack_;
  Json* slot_ = nullptr;
};

}  // namespace

Result<Json, BoundedJsonError> parse_json_value_bounded(std::string_view text,
                                                        std::size_t limit) {
  if (text.size() > limit) return Err{BoundedJsonError::TooLong};
  // nlohmann skips a byte-order mark and stops at a NUL; neither is JSON.
  if (has_bom_or_nul(text)) return Err{BoundedJsonError::Malformed};
  BoundedBuilder builder;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder,
                         nlohmann::detail::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return Err{BoundedJsonError::Malformed};
  return builder.take();
}

}  // namespace bw
