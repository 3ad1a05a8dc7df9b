#include "core/controller/controller_json.h"

#include <array>

#include "core/json/json_values.h"
#include "core/protocol/request_id.h"

namespace bw {

std::optional<std::vector<const Json*>> read_record_members(const Json& value,
                                                            std::span<const MemberRule> rules,
                                                            std::size_t min_array_length) {
  std::vector<const Json*> members(rules.size(), nullptr);
  if (value.is_array()) {
    if (value.size() < min_array_length || value.size() > rules.size()) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) {
      const Json& element = value[i];
      if (element.is_null() && rules[i].optional) continue;
      members[i] = &element;
    }
    return members;
  }
  if (!value.is_object()) return std::nullopt;
  // The strict reader has already refused repeated names.
  for (const auto& [name, member] : value.items()) {
    std::size_t index = rules.size();
    for (std::size_t i = 0; i < rules.size(); ++i) {
      if (rules[i].name == name) {
        index = i;
        break;
      }
    }
    if (index == rules.size()) return std::nullopt;
    if (member.is_null() && rules[index].optional) continue;
    members[index] = &member;
  }
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (members[i] == nullptr && !rules[i].optional) {
      // A required member is missing (a null one is kept, so it cannot be null here).
      if (value.find(std::string(rules[i].name)) == value.end()) return std::nullopt;
    }
  }
  return members;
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
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return value.begin().key();
  }
  return std::nullopt;
}

void CompactWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_element_.empty()) {
    if (has_element_.back()) out_.append(",");
    has_element_.back() = true;
  }
}

CompactWriter& CompactWriter::begin_object() {
  before_value();
  out_.append("{");
  has_element_.push_back(false);
  return *this;
}

CompactWriter& CompactWriter::end_object() {
  if (has_element_.empty() || after_key_) ok_ = false;
  if (!has_element_.empty()) has_element_.pop_back();
  out_.append("}");
  return *this;
}

CompactWriter& CompactWriter::begin_array() {
  before_value();
  out_.append("[");
  has_element_.push_back(false);
  return *this;
}

CompactWriter& CompactWriter::end_array() {
  if (has_element_.empty() || after_key_) ok_ = false;
  if (!has_element_.empty()) has_element_.pop_back();
  out_.append("]");
  return *this;
}

CompactWriter& CompactWriter::key(std::string_view name) {
  if (after_key_) ok_ = false;
  before_value();
  append_text(name);
  out_.append(":");
  after_key_ = true;
  return *this;
}

CompactWriter& CompactWriter::text(std::string_view value) {
  before_value();
  append_text(value);
  return *this;
}

void CompactWriter::append_text(std::string_view value) {
  try {
    // nlohmann's writer escapes '"', '\\' and U+0000 to U+001F (the short
    // forms where JSON has them) and passes every other character through as
    // UTF-8; it throws on invalid UTF-8.
    const std::string written = Json(std::string(value)).dump();
    out_.append(written);
  } catch (const Json::exception&) {
    ok_ = false;
  }
}

CompactWriter& CompactWriter::u64(std::uint64_t value) {
  before_value();
  out_.append(std::to_string(value));
  return *this;
}

CompactWriter& CompactWriter::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
  return *this;
}

CompactWriter& CompactWriter::null() {
  before_value();
  out_.append("null");
  return *this;
}

std::optional<SecretText> CompactWriter::take() {
  if (!ok_ || !has_element_.empty() || after_key_) {
    out_.clear();
    return std::nullopt;
  }
  return std::move(out_);
}

std::string to_plain_string(const SecretText& text) { return std::string(text.view()); }

bool is_valid_utf8_text(std::string_view bytes) {
  try {
    (void)Json(std::string(bytes)).dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

ControllerResult<std::string> draw_controller_request_id(RandomSource& random) {
  auto id = draw_request_id(random);
  if (!id) return Err{ControllerFailure::NoEntropy};
  return std::move(*id);
}

}  // namespace bw
