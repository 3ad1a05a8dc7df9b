#pragma once
// Pieces of the hand-assembled compact writers of the listing records: each
// appends one JSON token so that members come out in declaration order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bw::listing_json {

// A JSON string with standard escaping; false on invalid UTF-8.
bool append_string(std::string& out, std::string_view text);
void append_u64(std::string& out, std::uint64_t value);
void append_bool(std::string& out, bool value);
// `"name":`; names are ASCII constants.
void append_name(std::string& out, std::string_view name);
bool append_optional_string(std::string& out, const std::optional<std::string>& text);

}  // namespace bw::listing_json
