#include "profile/price_journal/entries/journal_json.h"

#include <limits>

#include "core/json/byte_string_json.h"
#include "core/json/json_values.h"
#include "core/util/byte_text.h"
#include "core/util/secret_bytes.h"

namespace bw {

std::optional<std::vector<const Json*>> pick_members(const Json& value,
                                                     std::span<const std::string_view> names,
                                                     UnknownMembers unknown,
                                                     std::string_view tag) {
  if (!value.is_object()) return std::nullopt;
  std::vector<const Json*> picked(names.size(), nullptr);
  for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
    if (!tag.empty() && name == tag) continue;
    bool known = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        picked[i] = &member;
        known = true;
        break;
      }
    }
    if (!known && unknown == UnknownMembers::Refuse) return std::nullopt;
  }
  return picked;
}

std::optional<std::string> journal_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint64_t> journal_u64(const Json* value) {
  if (value == nullptr) return std::nullopt;
  return as_u64(*value);
}

std::optional<std::uint16_t> journal_u16(const Json* value) {
  auto number = journal_u64(value);
  if (!number || *number > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(*number);
}

std::optional<std::optional<std::string>> journal_optional_text(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return std::nullopt;
  return std::optional<std::string>{value->get<std::string>()};
}

std::optional<JournalBytes> journal_bytes(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_binary()) {
    const auto& read = value->get_binary();
    return JournalBytes(read.begin(), read.end());
  }
  if (!value->is_array()) return std::nullopt;
  JournalBytes bytes;
  bytes.reserve(value->size());
  for (const Json& element : *value) {
    auto number = as_u64(element);
    if (!number || *number > 255) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(*number));
  }
  return bytes;
}

void write_journal_bytes(CompactWriter& w, std::span<const std::uint8_t> bytes) {
  // Written as one piece: element by element through the writer costs a
  // separator check and an append per byte, and the journal's byte strings
  // run to tens of KB on every verified load. The text is the writer's own
  // compact form of the array of integers.
  std::string text;
  append_byte_array(text, bytes);
  w.raw_value(text);
  // The bytes may be those of a record kept in wiping storage.
  wipe_and_release(text);
}

JournalBytes to_journal_bytes(std::string_view text) {
  return JournalBytes(text.begin(), text.end());
}

std::string_view journal_bytes_view(std::span<const std::uint8_t> bytes) { return text_of_bytes(bytes); }

}  // namespace bw
