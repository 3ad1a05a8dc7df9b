/*
 * Scans HTML in place with byte searches and hands back slices or errors, without building a tree.
 * There are two paths: next_div_event steps from div tag to div tag, and find_unique_div_by_class
 * counts depth over those events, while find_elements searches the raw text for one tag name and
 * pairs openings with closings. Both find the end of an opening tag through find_tag_end and pass
 * its attribute text to parse_attributes. Slices point into the caller's text, which must outlive
 * them.
 */
#include "client/public_pages/html_reader.h"

#include "core/util/ascii.h"
#include "core/util/utf8.h"

namespace bw {
namespace {

constexpr auto npos = std::string_view::npos;

Err<PageParseError> fail(PageParseError e) { return Err{e}; }

// The '>' that ends a tag whose name ends before `from`. A double or single
// quote opens a run that ends at the next same quote; '>' inside it does
// not count. Tags are short, so a byte loop beats library searches here.
std::size_t find_tag_end(std::string_view text, std::size_t from) {
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t i = from;
  while (i < size) {
    const char c = data[i];
    if (c == '>') return i;
    if (c == '"' || c == '\'') {
      // A quote that is not closed leaves the whole tag without an end; the callers turn this npos
      // into Structure.
      const auto close = text.find(c, i + 1);
      if (close == npos) return npos;
      i = close + 1;
      continue;
    }
    ++i;
  }
  return npos;
}

// Length of the white-space scalar at `at`, 0 when none starts there.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  // The range 0x09 to 0x0D takes in the vertical tab, which is_tag_white_space leaves out, so the
  // two tests differ on that byte as well as on non-ASCII spaces.
  if (b < 0x80) return (b >= 0x09 && b <= 0x0D) || b == 0x20 ? 1 : 0;
  const auto scalar = decode_utf8_scalar(text, at);
  if (!scalar || !is_unicode_white_space(scalar->value)) return 0;
  // The length is in bytes: a no-break space, U+00A0, takes two in UTF-8 and so gives 2.
  return scalar->end - scalar->begin;
}

std::size_t skip_white_space(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const auto n = white_space_at(text, at);
    if (n == 0) break;
    at += n;
  }
  return at;
}

// Moves one byte at a time; the continuation bytes inside a longer scalar start no scalar of their
// own and so do not match. With no white space left it gives the text's size, not npos, so an
// unquoted value may run to the end.
std::size_t find_white_space(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    if (white_space_at(text, at) != 0) return at;
    ++at;
  }
  return text.size();
}

// The text without trailing white space.
std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    // Step back over at most three continuation bytes to the scalar's start.
    for (int k = 0; k < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0U) == 0x80U;
         ++k) {
      --start;
    }
    // The scalar found must be white space and must reach exactly to the end of the text;
    // otherwise trimming stops here.
    const auto n = white_space_at(text, start);
    if (n == 0 || start + n != text.size()) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace

std::optional<std::string_view> HtmlAttributes::find(std::string_view name) const {
  for (const auto& [n, v] : entries_) {
    if (n == name) return v;
  }
  return std::nullopt;
}

bool HtmlAttributes::add(std::string_view name, std::string_view value) {
  // The first value stays and the repeat is not stored; parse_attributes turns the false into
  // Duplicate.
  if (find(name)) return false;
  entries_.emplace_back(name, value);
  return true;
}

bool is_tag_start(std::string_view text, std::size_t pos, std::string_view name) {
  if (pos >= text.size() || text[pos] != '<') return false;
  const std::size_t after = pos + 1 + name.size();
  if (after >= text.size() || text.substr(pos + 1, name.size()) != name) return false;
  // Testing the byte after the name keeps "<divider>" from counting as a "div" tag.
  return is_tag_white_space(text[after]) || text[after] == '>';
}

// Each round finds the next '<' and either returns a div event or moves pos past the whole
// construct, so "<div" inside a comment, a script or a quoted attribute raises no event. A caller
// continues from the event's end.
PageResult<std::optional<DivEvent>> next_div_event(std::string_view text, std::size_t start) {
  std::size_t pos = start;
  while (true) {
    const auto p = pos < text.size() ? text.find('<', pos) : npos;
    if (p == npos) return std::optional<DivEvent>{};
    // A '<' as the last byte could be a cut-off tag, so it is refused rather than taken as text.
    if (p + 1 >= text.size()) return fail(PageParseError::Structure);
    // Dispatch on the byte after '<' so ordinary tags cost one comparison.
    const char next = text[p + 1];
    if (next == '!' && text.substr(p, 4) == "<!--") {
      const auto close = text.find("-->", p + 4);
      if (close == npos) return fail(PageParseError::Structure);
      pos = close + 3;
      continue;
    }
    const bool script = next == 's' && is_tag_start(text, p, "script");
    if (script || (next == 's' && is_tag_start(text, p, "style"))) {
      const std::string_view name = script ? "script" : "style";
      const std::string_view closing = script ? "</script>" : "</style>";
      const auto open_end = find_tag_end(text, p + 1 + name.size());
      if (open_end == npos) return fail(PageParseError::Structure);
      // The content of a script or style is not read as markup: the search goes straight to the
      // exact closing text, whatever tags or quotes stand before it.
      const auto close = text.find(closing, open_end + 1);
      if (close == npos) return fail(PageParseError::Structure);
      pos = close + closing.size();
      continue;
    }
    // Only these exact six bytes close a div; "</div >" is passed over below like any other tag
    // and raises no event.
    if (next == '/' && text.substr(p, 6) == "</div>") {
      return std::optional<DivEvent>{DivEvent{false, {}, p, p + 6}};
    }
    if (next == 'd' && is_tag_start(text, p, "div")) {
      const auto open_end = find_tag_end(text, p + 4);
      if (open_end == npos) return fail(PageParseError::Structure);
      // For "<div id=x>" at p = 0, open_end is 9: the attribute text is the five bytes from 4, "
      // id=x", and the event ends at 10.
      return std::optional<DivEvent>{
          DivEvent{true, text.substr(p + 4, open_end - (p + 4)), p, open_end + 1}};
    }
    if (is_ascii_alpha(next) || next == '!' || next == '/' || next == '?') {
      const auto end = find_tag_end(text, p + 1);
      if (end == npos) return fail(PageParseError::Structure);
      pos = end + 1;
      continue;
    }
    pos = p + 1;  // a '<' in running text
  }
}

// Takes one name, with its value if there is one, off the front of rest per round. Names and
// values are slices of the argument.
PageResult<HtmlAttributes> parse_attributes(std::string_view attribute_text) {
  HtmlAttributes out;
  std::string_view rest = trim_end(attribute_text.substr(skip_white_space(attribute_text, 0)));
  while (!rest.empty()) {
    std::size_t i = 0;
    while (i < rest.size() && !is_tag_white_space(rest[i]) && rest[i] != '=') ++i;
    // Leading white space is already gone, so an empty name means a stray '='.
    if (i == 0) return fail(PageParseError::Structure);
    // The slash of a self-closing tag, standing on its own, is read as an attribute named "/".
    const std::string_view name = rest.substr(0, i);
    i = skip_white_space(rest, i);
    std::string_view value;
    if (i < rest.size() && rest[i] == '=') {
      i = skip_white_space(rest, i + 1);
      // A name followed by '=' and nothing else is refused, while a bare name gets the empty
      // value.
      if (i >= rest.size()) return fail(PageParseError::Structure);
      const char q = rest[i];
      if (q == '"' || q == '\'') {
        const auto close = rest.find(q, i + 1);
        if (close == npos) return fail(PageParseError::Structure);
        value = rest.substr(i + 1, close - i - 1);
        i = close + 1;
      } else {
        const auto end = find_white_space(rest, i);
        value = rest.substr(i, end - i);
        i = end;
      }
    }
    if (!out.add(name, value)) return fail(PageParseError::Duplicate);
    // No white space is needed after a quoted value, so a="1"b="2" gives two attributes.
    rest = rest.substr(skip_white_space(rest, i));
  }
  return out;
}

bool has_class(const HtmlAttributes& attributes, std::string_view name) {
  const auto value = attributes.find("class");
  if (!value) return false;
  std::size_t i = 0;
  const std::string_view v = *value;
  while (i < v.size()) {
    while (i < v.size() && is_tag_white_space(v[i])) ++i;
    std::size_t j = i;
    while (j < v.size() && !is_tag_white_space(v[j])) ++j;
    // Whole tokens are compared, so "rig-market-signal" is not found in the class
    // "rig-market-signal-strip".
    if (j > i && v.substr(i, j - i) == name) return true;
    i = j;
  }
  return false;
}

PageResult<HtmlDiv> find_unique_div_by_class(std::string_view text, std::string_view name) {
  std::optional<HtmlDiv> found;
  std::size_t pos = 0;
  std::size_t events = 0;
  while (true) {
    BW_TRY_AS(fail, auto event, next_div_event(text, pos));
    if (!event) break;
    const DivEvent open = *event;
    if (++events > kHtmlMaxDivEvents) return fail(PageParseError::Limit);
    // The outer scan goes on just after this opening tag even when the div matches, not after its
    // closing tag. That is how a nested div of the same class is met and refused.
    pos = open.end;
    if (!open.opening) continue;
    // The attributes of non-matching divs are parsed too, so a malformed or repeated attribute on
    // one of them also refuses the page.
    BW_TRY_AS(fail, auto attributes, parse_attributes(open.attribute_text));
    if (!has_class(attributes, name)) continue;
    if (found) return fail(PageParseError::Duplicate);
    // Walk to the closing tag that brings the depth back to zero.
    std::size_t depth = 1;
    std::size_t at = open.end;
    std::size_t inner_events = 0;
    while (true) {
      BW_TRY_AS(fail, auto inner, next_div_event(text, at));
      if (!inner) return fail(PageParseError::Structure);
      // The inner walk has a budget of its own. It runs at most once, because a second match
      // returns before reaching it, so the total work stays bounded.
      if (++inner_events > kHtmlMaxDivEvents) return fail(PageParseError::Limit);
      const DivEvent e = *inner;
      at = e.end;
      if (e.opening) {
        // The matched div counts as depth 1, so 64 open levels pass and the 65th is refused.
        if (++depth > kHtmlMaxDepth) return fail(PageParseError::Limit);
        continue;
      }
      if (--depth == 0) {
        found = HtmlDiv{text.substr(open.end, e.start - open.end), std::move(attributes), open.start, e.end};
        break;
      }
    }
  }
  if (!found) return fail(PageParseError::Structure);
  return std::move(*found);
}

namespace {

// The next "<tag" from `from` that opens an element (followed by tag white
// space or '>'); npos when none. `ends_text` is set when an occurrence
// stands at the very end of the text.
std::size_t find_open(std::string_view text, std::string_view tag, std::size_t from,
                      bool* ends_text) {
  while (from < text.size()) {
    auto p = text.find('<', from);
    if (p == npos) return npos;
    if (text.substr(p + 1, tag.size()) == tag) {
      const std::size_t after = p + 1 + tag.size();
      // The text stops right after the name, so nothing shows whether this is the tag or a longer
      // name. find_elements refuses the text in its outer search; its nested search passes nullptr
      // and sees plain npos.
      if (after >= text.size()) {
        if (ends_text) *ends_text = true;
        return npos;
      }
      if (is_tag_white_space(text[after]) || text[after] == '>') return p;
    }
    from = p + 1;
  }
  return npos;
}

// The next "</tag>" from `from`; npos when none.
std::size_t find_close(std::string_view text, std::string_view tag, std::size_t from) {
  while (from < text.size()) {
    auto p = text.find("</", from);
    if (p == npos) return npos;
    const std::size_t after = p + 2 + tag.size();
    if (after < text.size() && text[after] == '>' && text.substr(p + 2, tag.size()) == tag) {
      return p;
    }
    from = p + 2;
  }
  return npos;
}

}  // namespace

// In "<b>x<b>y</b></b>" the outer element opens at 0. The nested opening at 4 comes before the
// closing at 8, so depth goes to 2; the closings at 8 and 12 bring it back to 0, and inner is
// "x<b>y</b>". The nested element is then listed second.
PageResult<std::vector<HtmlElement>> find_elements(std::string_view text, std::string_view tag) {
  std::vector<HtmlElement> out;
  std::size_t pos = 0;
  while (true) {
    bool ends_text = false;
    const auto p = find_open(text, tag, pos, &ends_text);
    if (ends_text) return fail(PageParseError::Structure);
    if (p == npos) return out;
    const std::size_t name_end = p + 1 + tag.size();
    const auto open_end = find_tag_end(text, name_end);
    if (open_end == npos) return fail(PageParseError::Structure);
    // Match the closing tag, counting same-name elements nested inside.
    std::size_t depth = 1;
    std::size_t at = open_end + 1;
    std::size_t next_open = find_open(text, tag, at, nullptr);
    std::size_t close = 0;
    while (true) {
      close = find_close(text, tag, at);
      if (close == npos) return fail(PageParseError::Structure);
      // next_open is kept between rounds and searched again only once at has moved past it. An
      // npos stays, since a search from further on would find nothing either.
      if (next_open != npos && next_open < at) next_open = find_open(text, tag, at, nullptr);
      if (next_open != npos && next_open < close) {
        if (++depth > kHtmlMaxDepth) return fail(PageParseError::Limit);
        const auto nested_end = find_tag_end(text, next_open + 1 + tag.size());
        if (nested_end == npos) return fail(PageParseError::Structure);
        at = nested_end + 1;
        continue;
      }
      // Steps over "</", the name and '>', which is the name's length plus three.
      at = close + tag.size() + 3;
      if (--depth == 0) break;
    }
    BW_TRY_AS(fail, auto attributes, parse_attributes(text.substr(name_end, open_end - name_end)));
    if (out.size() == kHtmlMaxElements) return fail(PageParseError::Limit);
    out.push_back(HtmlElement{text.substr(open_end + 1, close - open_end - 1), std::move(attributes)});
    pos = open_end + 1;  // nested same-name elements follow their parent
  }
}

PageResult<std::string> find_single_element_text(std::string_view text, std::string_view tag) {
  BW_TRY_AS(fail, auto elements, find_elements(text, tag));
  // find_elements lists nested elements as well, so a tag nested in one of the same name counts as
  // two and is refused.
  if (elements.size() != 1) return fail(PageParseError::Structure);
  return html_to_text(elements.front().inner);
}

PageResult<std::string> html_to_text(std::string_view fragment) {
  // Tags out first, so "&nbsp;" split by a tag still reads as one.
  std::string bare;
  bare.reserve(fragment.size());
  std::size_t i = 0;
  while (i < fragment.size()) {
    // Unlike in next_div_event, a '<' here opens a tag whatever follows it, so "a < b" with no
    // later '>' gives Structure.
    const auto lt = fragment.find('<', i);
    if (lt == npos) {
      bare.append(fragment.substr(i));
      break;
    }
    bare.append(fragment.substr(i, lt - i));
    const auto gt = find_tag_end(fragment, lt + 1);
    if (gt == npos) return fail(PageParseError::Structure);
    i = gt + 1;
  }
  std::string out;
  out.reserve(bare.size());
  const std::string_view b(bare);
  bool pending_space = false;
  i = 0;
  while (i < b.size()) {
    std::size_t space = 0;
    if (b[i] == '&' && b.substr(i, 6) == "&nbsp;") {
      space = 6;
    } else {
      space = white_space_at(b, i);
    }
    if (space != 0) {
      pending_space = true;
      i += space;
      continue;
    }
    // A space is written only when more text follows and some text came before, which both
    // collapses runs and trims the ends: " 12&nbsp; rigs " becomes "12 rigs".
    if (pending_space && !out.empty()) out.push_back(' ');
    pending_space = false;
    out.push_back(b[i]);
    ++i;
  }
  return out;
}

}  // namespace bw
