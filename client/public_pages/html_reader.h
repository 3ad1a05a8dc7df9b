#pragma once
// A small strict reader of the public market pages' HTML. It finds elements
// by tag name or class, reads their attributes and text, and refuses a page
// whenever a construct it relies on is missing, malformed or ambiguous.
//
// Written by hand over std::string_view: the HTML parsers available to us
// (libxml2, gumbo) repair documents (lower-casing tags, decoding entities,
// closing elements on their own), so they would accept pages this reader
// must refuse and find elements it must not. Names compare byte for byte;
// only "&nbsp;" is decoded. Every result is a slice of the borrowed text or a
// new text; nothing is kept between calls.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/public_pages/page_parse_error.h"

namespace bw {

inline constexpr std::size_t kHtmlMaxDivEvents = 10'000;
inline constexpr std::size_t kHtmlMaxDepth = 64;
inline constexpr std::size_t kHtmlMaxElements = 10'000;

// The attributes of one opening tag, in their order; names are unique.
class HtmlAttributes {
 public:
  // The value of `name`, or nothing when the tag has no such attribute. An
  // attribute written without a value has the empty value.
  std::optional<std::string_view> find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }
  bool add(std::string_view name, std::string_view value);  // false on a repeated name

 private:
  std::vector<std::pair<std::string_view, std::string_view>> entries_;
};

struct HtmlElement {
  std::string_view inner;  // between the end of the opening tag and the closing tag
  HtmlAttributes attributes;
};

// A div found by class, with the position of its opening '<' and the
// position just after its closing tag's '>'.
struct HtmlDiv {
  std::string_view inner;
  HtmlAttributes attributes;
  std::size_t start = 0;
  std::size_t end = 0;
};

struct DivEvent {
  bool opening = false;
  std::string_view attribute_text;  // between "<div" and '>' of an opening tag
  std::size_t start = 0;
  std::size_t end = 0;  // just after the tag's '>'
};

// Tab, line feed, form feed, carriage return and space.
constexpr bool is_tag_white_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// '<' and `name` at `pos`, followed by at least one more byte that is tag
// white space or '>'.
bool is_tag_start(std::string_view text, std::size_t pos, std::string_view name);

// The next opening or closing div tag from `start`, passing over comments,
// script and style elements and other tags; nothing at the end of the text.
PageResult<std::optional<DivEvent>> next_div_event(std::string_view text, std::size_t start);

PageResult<HtmlAttributes> parse_attributes(std::string_view attribute_text);

// True when the `class` value holds `name` as one of its tokens.
bool has_class(const HtmlAttributes& attributes, std::string_view name);

// The one div that has the class `name`; Duplicate for a second one (nested
// ones too), Structure for none.
PageResult<HtmlDiv> find_unique_div_by_class(std::string_view text, std::string_view name);

// Every element named `tag`, in the order of their opening tags. A plain
// text search: comments and scripts are not passed over.
PageResult<std::vector<HtmlElement>> find_elements(std::string_view text, std::string_view tag);

// The text of the only element named `tag`; Structure for none or several.
PageResult<std::string> find_single_element_text(std::string_view text, std::string_view tag);

// The fragment without its tags, "&nbsp;" as a space, white space runs
// collapsed to one space and the ends trimmed.
PageResult<std::string> html_to_text(std::string_view fragment);

}  // namespace bw
