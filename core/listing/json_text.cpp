/*
 * Appends single JSON tokens to the caller's string; commas and braces are left to the caller.
 */
#include "core/listing/json_text.h"

#include "core/json/json.h"

namespace bw::listing_json {

bool append_string(std::string& out, std::string_view text) {
  try {
    // dump throws on invalid UTF-8 before anything is appended, so after false the string is
    // unchanged.
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::strict);
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

void append_u64(std::string& out, std::uint64_t value) { out += std::to_string(value); }

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_name(std::string& out, std::string_view name) {
  out += '"';
  out += name;
  out += "\":";
}

bool append_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (!text) {
    out += "null";
    return true;
  }
  return append_string(out, *text);
}

}  // namespace bw::listing_json
