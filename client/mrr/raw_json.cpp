/*
 * Checks JSON text by hand and returns parts of it as views into the caller's buffer, so the
 * results can be used while that buffer lives. A Scanner moves one position forward over the text;
 * its value, object and array methods call one another and pass the nesting level down.
 * walk_container runs a Scanner over one outer container and gives each element's slice to a
 * callback, from which the array, object and record readers build their results. Strings with
 * escapes go through the library parser, because their slice is not their content.
 */
#include "client/mrr/raw_json.h"

#include <algorithm>
#include <cstdint>
#include <deque>

#include "client/mrr/reply_json.h"
#include "core/json/json.h"
#include "core/util/ascii.h"

namespace bw {
namespace {

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A hand scanner rather than a library parse: the records need the exact
// characters of each value, which a tree parser does not keep.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  void skip_space() {
    while (p_ < t_.size() && is_space(t_[p_])) ++p_;
  }
  bool at_end() const { return p_ >= t_.size(); }
  std::size_t pos() const { return p_; }
  char peek() const { return p_ < t_.size() ? t_[p_] : '\0'; }
  bool eat(char c) {
    // peek() gives '\0' at the end of the text, so the at_end() test keeps a search for a real NUL
    // character from stepping past the end.
    if (peek() != c || at_end()) return false;
    ++p_;
    return true;
  }

  // One value from the current position (no leading white space).
  bool value(std::size_t depth) {
    if (at_end()) return false;
    switch (t_[p_]) {
      case '{':
        // The container gets its own level: with value(0) on [[1]], the outer array is level 1 and
        // the inner one level 2.
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        // Any other character lands here as well and is refused, since number() needs at least one
        // digit.
        return number();
    }
  }

  // Member names of the object read at `level`, kept until the object ends:
  // a name given twice (also when written once with escapes) refuses the
  // whole text, since two readers could then see different values.
  void open_names(std::size_t level) {
    if (names_.size() <= level) names_.resize(level + 1);
    names_[level].clear();
  }
  // `quoted` must be a slice that string() accepted, with both quotes still on it; the substr
  // below relies on those two characters.
  bool note_name(std::size_t level, std::string_view quoted) {
    std::string_view name = quoted.substr(1, quoted.size() - 2);
    if (name.find('\\') != std::string_view::npos) {
      std::optional<std::string> decoded = decode_json_text(quoted);
      if (!decoded) return false;
      // The views in names_ point into these strings. A deque leaves its elements in place when it
      // grows, where a vector would move them and leave earlier views dangling.
      decoded_.push_back(std::move(*decoded));
      name = decoded_.back();
    }
    names_[level].push_back(name);
    return true;
  }
  bool names_distinct(std::size_t level) {
    std::vector<std::string_view>& names = names_[level];
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) == names.end();
  }

  bool string() {
    if (!eat('"')) return false;
    while (p_ < t_.size()) {
      const auto c = static_cast<unsigned char>(t_[p_]);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++p_;
        if (at_end()) return false;
        const char e = t_[p_++];
        if (e == 'u') {
          // Checks the four digits only; what the code unit means is left to the parser that
          // decodes the string.
          for (int i = 0; i < 4; ++i) {
            if (at_end() || !is_hex(t_[p_])) return false;
            ++p_;
          }
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
        continue;
      }
      if (c < 0x80) {
        ++p_;
        continue;
      }
      if (!utf8_sequence()) return false;
    }
    return false;
  }

 private:
  // Accepts one multi-byte character and moves past it. The bounds lo and hi apply to the second
  // byte only: they shut out overlong forms (E0, F0) and values above U+10FFFF (F4). The bytes E2
  // 82 AC give extra = 2, both followers lie in 80..BF, and p_ moves by 3.
  bool utf8_sequence() {
    const auto c = static_cast<unsigned char>(t_[p_]);
    std::size_t extra = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // The last byte sits at p_ + extra, so that index itself must lie inside the text.
    if (p_ + extra >= t_.size()) return false;
    for (std::size_t i = 1; i <= extra; ++i) {
      const auto d = static_cast<unsigned char>(t_[p_ + i]);
      const unsigned char min = i == 1 ? lo : 0x80;
      const unsigned char max = i == 1 ? hi : 0xBF;
      if (d < min || d > max) return false;
    }
    p_ += extra + 1;
    return true;
  }

  bool literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off "tru" compares unequal instead of reading
    // too far.
    if (t_.substr(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool number() {
    eat('-');
    // After a leading 0 no further digits are taken: for 01 this returns true with the position on
    // the 1, and the caller refuses it because it expects a comma, a closing bracket or the end.
    if (eat('0')) {
      // no leading zeros
    } else if (!digits()) {
      return false;
    }
    if (eat('.') && !digits()) return false;
    if (peek() == 'e' || peek() == 'E') {
      ++p_;
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    return true;
  }

  bool digits() {
    const std::size_t start = p_;
    while (p_ < t_.size() && is_ascii_digit(t_[p_])) ++p_;
    return p_ > start;
  }

  bool object(std::size_t depth) {
    // Level 127 is still read and 128 refused, which also bounds the recursion.
    if (depth > kMaxRawJsonDepth) return false;
    ++p_;
    skip_space();
    if (eat('}')) return true;
    // Siblings on the same level share one list, so it must be emptied before the first name. An
    // empty object returns earlier and never compares names.
    open_names(depth);
    while (true) {
      const std::size_t name_start = p_;
      if (!string() || !note_name(depth, t_.substr(name_start, p_ - name_start))) return false;
      skip_space();
      if (!eat(':')) return false;
      skip_space();
      if (!value(depth)) return false;
      skip_space();
      if (eat('}')) return names_distinct(depth);
      if (!eat(',')) return false;
      // After a comma the loop demands another name, so a trailing comma is refused.
      skip_space();
    }
  }

  bool array(std::size_t depth) {
    if (depth > kMaxRawJsonDepth) return false;
    ++p_;
    skip_space();
    if (eat(']')) return true;
    while (true) {
      // A trailing comma fails here, since ']' does not start a value.
      if (!value(depth)) return false;
      skip_space();
      if (eat(']')) return true;
      if (!eat(',')) return false;
      skip_space();
    }
  }

  std::string_view t_;
  std::size_t p_ = 0;
  std::vector<std::vector<std::string_view>> names_;  // per nesting level, reused
  std::deque<std::string> decoded_;  // stable storage of decoded names
};

// Walks the one container `text` holds, calling `on_item(name_raw, value)`
// for each element (name_raw empty for arrays). Depth of the container is 1.
template <class OnItem>
bool walk_container(std::string_view text, char open, OnItem&& on_item) {
  const std::string_view body = trim_json_space(text);
  if (body.empty() || body.front() != open) return false;
  const char close = open == '{' ? '}' : ']';
  // The container is level 1 (its members' values start at 2), so its own
  // names are kept apart from those of the objects inside it.
  constexpr std::size_t kLevel = 1;
  Scanner s(body);
  s.open_names(kLevel);
  s.eat(open);
  s.skip_space();
  if (s.eat(close)) {
    s.skip_space();
    return s.at_end();
  }
  while (true) {
    std::string_view name;
    if (open == '{') {
      const std::size_t name_start = s.pos();
      if (!s.string()) return false;
      name = body.substr(name_start, s.pos() - name_start);
      if (!s.note_name(kLevel, name)) return false;
      s.skip_space();
      if (!s.eat(':')) return false;
      s.skip_space();
    }
    const std::size_t start = s.pos();
    // Passing 1 puts containers inside this one at level 2, the same count as in is_one_raw_value.
    if (!s.value(1)) return false;
    // Items are handed out before the names are compared at the end, so a callback can see a
    // repeated name. Whatever it collected must be dropped when the walk returns false.
    if (!on_item(name, body.substr(start, s.pos() - start))) return false;
    s.skip_space();
    if (s.eat(close)) break;
    if (!s.eat(',')) return false;
    s.skip_space();
  }
  s.skip_space();
  return s.at_end() && (open != '{' || s.names_distinct(kLevel));
}

// A member name without escapes is its own content; others are decoded.
std::optional<std::string> decode_name(std::string_view quoted) {
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return std::string(inner);
  return decode_json_text(quoted);
}

}  // namespace

std::string_view trim_json_space(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return text.substr(b, e - b);
}

bool is_one_raw_value(std::string_view text) {
  const std::string_view body = trim_json_space(text);
  Scanner s(body);
  return s.value(0) && s.at_end();
}

std::optional<std::vector<std::string_view>> split_raw_array(std::string_view text) {
  std::vector<std::string_view> items;
  const bool ok = walk_container(text, '[', [&](std::string_view, std::string_view value) {
    items.push_back(value);
    return true;
  });
  if (!ok) return std::nullopt;
  return items;
}

std::optional<std::map<std::string, std::string_view, std::less<>>> read_raw_object(
    std::string_view text) {
  std::map<std::string, std::string_view, std::less<>> members;
  const bool ok = walk_container(text, '{', [&](std::string_view name, std::string_view value) {
    std::optional<std::string> decoded = decode_name(name);
    if (!decoded) return false;
    // A repeated name would overwrite the earlier value here, but the walk then fails and the map
    // is thrown away.
    members.insert_or_assign(std::move(*decoded), value);
    return true;
  });
  if (!ok) return std::nullopt;
  return members;
}

std::optional<std::string> decode_json_text(std::string_view text) {
  const std::string_view body = trim_json_space(text);
  if (body.empty() || body.front() != '"') return std::nullopt;
  Scanner s(body);
  if (!s.string() || !s.at_end()) return std::nullopt;
  // Without a backslash the characters between the quotes are the content, so the library parse is
  // needed for escaped strings only.
  if (body.find('\\') == std::string_view::npos) return std::string(body.substr(1, body.size() - 2));
  std::optional<Json> value = parse_mrr_reply_json(body);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::vector<std::string_view>> read_raw_record(
    std::string_view text, std::initializer_list<std::string_view> names) {
  const std::string_view body = trim_json_space(text);
  if (body.empty()) return std::nullopt;
  // The array form goes by position: for the names {"hash", "type"}, ["5", "th"] gives the hash
  // first. Extra or missing values refuse it.
  if (body.front() == '[') {
    std::optional<std::vector<std::string_view>> items = split_raw_array(body);
    if (!items || items->size() != names.size()) return std::nullopt;
    return items;
  }
  std::vector<std::string_view> values(names.size());
  std::vector<bool> seen(names.size(), false);
  const bool ok = walk_container(body, '{', [&](std::string_view name, std::string_view value) {
    std::optional<std::string> decoded = decode_name(name);
    if (!decoded) return false;
    // `names` must not hold a name twice: the search stops at the first match, so the second slot
    // would stay unseen and the object form would be refused.
    const auto it = std::find(names.begin(), names.end(), std::string_view(*decoded));
    if (it == names.end()) return true;
    const auto index = static_cast<std::size_t>(it - names.begin());
    seen[index] = true;
    values[index] = value;
    return true;
  });
  if (!ok || std::find(seen.begin(), seen.end(), false) != seen.end()) return std::nullopt;
  return values;
}

std::optional<bool> read_raw_bool(std::string_view raw) {
  // Compared exactly, without trimming, so the string "true" in quotes is refused.
  if (raw == "true") return true;
  if (raw == "false") return false;
  return std::nullopt;
}

}  // namespace bw
