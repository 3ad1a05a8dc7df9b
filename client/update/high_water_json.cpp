/*
 * Parses size-limited bytes into a JSON tree and copies single members out into typed fields. Each
 * typed read assigns its output only after the check has passed, so a false return leaves the
 * caller's value as it was.
 */
#include "client/update/high_water_json.h"


#include "core/json/json_values.h"
#include "core/json/strict_json.h"

namespace bw::high_water_json {

std::optional<Json> read_bounded(std::string_view bytes, std::size_t max_bytes) {
  // The size test comes first, so the parser never works on more than `max_bytes`.
  if (bytes.empty() || bytes.size() > max_bytes) return std::nullopt;
  return parse_strict_json(bytes);
}

bool read_text(const Json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get_ref<const std::string&>();
  return true;
}

bool read_u32(const Json& value, std::uint32_t& out) {
  auto number = as_u32(value);
  if (!number) return false;
  out = *number;
  return true;
}

bool read_u64(const Json& value, std::uint64_t& out) {
  auto number = as_u64(value);
  if (!number) return false;
  out = *number;
  return true;
}

namespace {

// The three enum readers differ only in `parse`, which returns an empty optional for a text it
// does not know; such a text fails the read.
template <class E, class Parse>
bool read_enum(const Json& value, E& out, Parse parse) {
  // Only the enumeration's text: the writers write nothing else.
  if (!value.is_string()) return false;
  auto parsed = parse(value.get_ref<const std::string&>());
  if (!parsed) return false;
  out = *parsed;
  return true;
}

}  // namespace

bool read_target(const Json& value, UpdateTarget& out) {
  return read_enum(value, out, parse_update_target);
}
bool read_channel(const Json& value, UpdateChannel& out) {
  return read_enum(value, out, parse_update_channel);
}
bool read_audience(const Json& value, UpdateAudience& out) {
  return read_enum(value, out, parse_update_audience);
}

}  // namespace bw::high_water_json
