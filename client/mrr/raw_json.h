#pragma once
// A scanner that reads JSON text as slices of itself: the raw text of each
// member's value, exactly as written (a number literal's characters, a string
// with its quotes and escapes), without the white space around it. The
// listing readback records read a member only when they need it, so values
// they never name are checked for form and skipped, never converted. Every
// reader here refuses an object that names a member twice, at any depth.

#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bw {

inline constexpr std::size_t kMaxRawJsonDepth = 127;

// The text without the JSON white space (space, tab, LF, CR) around it.
std::string_view trim_json_space(std::string_view text);

// True when `text`, white space around it aside, is exactly one well-formed
// JSON value nested at most 127 levels.
bool is_one_raw_value(std::string_view text);

// The raw texts of an array's elements in order; nothing for any other value.
std::optional<std::vector<std::string_view>> split_raw_array(std::string_view text);

// An object's members by decoded name in byte order. Nothing for any other
// value.
std::optional<std::map<std::string, std::string_view, std::less<>>> read_raw_object(
    std::string_view text);

// The content of the JSON string `text` holds; nothing for any other value or
// for anything but white space after the closing quote.
std::optional<std::string> decode_json_text(std::string_view text);

// The raw values of a record's named members, in the order of `names`. The
// record is an object (members in any order, others skipped, a named member
// missing refused) or an array of exactly that many values.
std::optional<std::vector<std::string_view>> read_raw_record(
    std::string_view text, std::initializer_list<std::string_view> names);

// The JSON literal true or false.
std::optional<bool> read_raw_bool(std::string_view raw);

}  // namespace bw
