#include "core/json/byte_string_scan.h"

#include <algorithm>
#include <charconv>

#include "core/util/secret_bytes.h"

namespace bw {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// The end (after ']') of the byte string whose '[' is at `open`, with its
// bytes in `out`; nothing when the array holds anything else.
std::optional<std::size_t> match_bytes(std::string_view text, std::size_t open,
                                       std::vector<std::uint8_t>& out) {
  out.clear();
  std::size_t at = skip_space(text, open + 1);
  if (at < text.size() && text[at] == ']') return at + 1;
  for (;;) {
    if (at >= text.size() || !is_digit(text[at])) return std::nullopt;
    unsigned value = 0;
    if (text[at] == '0') {
      ++at;
    } else {
      // At most four digits are read; a fifth is refused below.
      const char* first = text.data() + at;
      const auto read = std::from_chars(first, first + std::min<std::size_t>(4, text.size() - at), value);
      at += static_cast<std::size_t>(read.ptr - first);
    }
    // A leading zero, a fourth digit, a fraction or an exponent is no byte.
    if (at < text.size() && (is_digit(text[at]) || text[at] == '.' || text[at] == 'e' || text[at] == 'E')) {
      return std::nullopt;
    }
    if (value > 0xff) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(value));
    at = skip_space(text, at);
    if (at >= text.size()) return std::nullopt;
    if (text[at] == ']') return at + 1;
    if (text[at] != ',') return std::nullopt;
    at = skip_space(text, at + 1);
  }
}

}  // namespace

ByteStringScan::~ByteStringScan() {
  secure_wipe(text.data(), text.size());
  for (auto& bytes : strings) secure_wipe(bytes.data(), bytes.size());
}

std::optional<ByteStringScan> scan_byte_strings(std::string_view text,
                                                std::span<const std::string_view> names,
                                                std::size_t depth) {
  enum class Last { Other, Key, Colon };
  std::vector<char> open;  // '{' or '[' per container
  Last last = Last::Other;
  bool expect_key = false;  // the next text in this object is a member name
  bool named = false;       // the last member name is a byte string's
  std::optional<ByteStringScan> scan;
  std::size_t copied = 0;  // text[0, copied) is in scan->text
  std::vector<std::uint8_t> bytes;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (is_space(c)) {
      ++at;
      continue;
    }
    switch (c) {
      case '"': {
        std::size_t end = at + 1;
        bool escaped = false;
        while (end < text.size() && text[end] != '"') {
          if (text[end] == '\\') {
            escaped = true;
            ++end;
          }
          ++end;
        }
        if (end >= text.size()) return std::nullopt;
        if (!open.empty() && open.back() == '{' && expect_key) {
          // An escaped name might spell a byte string's name; the parser
          // would see it where this pass does not.
          if (escaped) return std::nullopt;
          const std::string_view name = text.substr(at + 1, end - at - 1);
          named = std::find(names.begin(), names.end(), name) != names.end();
          expect_key = false;
          last = Last::Key;
        } else {
          last = Last::Other;
        }
        at = end + 1;
        continue;
      }
      case ':':
        last = last == Last::Key ? Last::Colon : Last::Other;
        break;
      case ',':
        expect_key = !open.empty() && open.back() == '{';
        last = Last::Other;
        break;
      case '{':
        open.push_back('{');
        expect_key = true;
        last = Last::Other;
        break;
      case '[':
        if (last == Last::Colon && named && open.size() == depth && open.back() == '{') {
          if (auto end = match_bytes(text, at, bytes)) {
            if (!scan) {
              scan.emplace();
              scan->text.reserve(text.size());
            }
            scan->text.append(text.substr(copied, at + 1 - copied));
            scan->text += ']';
            scan->strings.push_back(std::move(bytes));
            bytes = {};
            copied = *end;
            at = *end;
            last = Last::Other;
            continue;
          }
        }
        open.push_back('[');
        last = Last::Other;
        break;
      case '}':
      case ']':
        if (open.empty() || open.back() != (c == '}' ? '{' : '[')) return std::nullopt;
        open.pop_back();
        expect_key = false;
        last = Last::Other;
        break;
      default:
        last = Last::Other;
        break;
    }
    ++at;
  }
  if (!scan) return std::nullopt;
  scan->text.append(text.substr(copied));
  return scan;
}

}  // namespace bw
