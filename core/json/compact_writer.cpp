/*
 * Builds compact JSON text piece by piece, with calls that chain. Each value or key first passes
 * through before_value(), which decides on the comma from a stack holding one flag per open
 * container and from whether a key is waiting for its value. Errors don't interrupt the chain:
 * they clear ok_, which nothing here sets again, and take() checks it at the end together with the
 * open containers.
 */
#include "core/json/compact_writer.h"

#include <array>
#include <string>
#include <utility>

#include "core/util/utf8.h"

namespace bw {

void CompactWriter::before_value() {
  // A value after a key gets no comma, because key() already placed the one that separates the
  // members.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_element_.empty()) {
    if (has_element_.back()) out_.append(",");
    has_element_.back() = true;
  }
}

void CompactWriter::close(char bracket) {
  // A key still waiting for its value also makes the close an error, so {"a":} is never handed
  // out.
  if (has_element_.empty() || after_key_) ok_ = false;
  if (!has_element_.empty()) has_element_.pop_back();
  out_.append(std::string_view(&bracket, 1));
}

CompactWriter& CompactWriter::begin_object() {
  before_value();
  out_.append("{");
  has_element_.push_back(false);
  return *this;
}

CompactWriter& CompactWriter::end_object() {
  close('}');
  return *this;
}

CompactWriter& CompactWriter::begin_array() {
  before_value();
  out_.append("[");
  has_element_.push_back(false);
  return *this;
}

CompactWriter& CompactWriter::end_array() {
  close(']');
  return *this;
}

CompactWriter& CompactWriter::key(std::string_view name) {
  // Must be tested before before_value(), which clears the flag and would hide two keys in a row.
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

CompactWriter& CompactWriter::optional_text(const std::optional<std::string>& value) {
  return value ? text(*value) : null();
}

// Escaped here rather than by nlohmann's dump, which only takes a JSON
// string value: the text would be copied into a plain tree and a plain
// output string, neither of which is wiped. The rules are nlohmann's compact
// ones: '"', '\\' and U+0000 to U+001F escaped (the short forms where JSON
// has them, else lowercase \u00xx), every other character as raw UTF-8.
void CompactWriter::append_text(std::string_view value) {
  if (!is_valid_utf8(value)) {
    ok_ = false;
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out_.append("\"");
  // Start of the run not yet written. Unescaped characters are copied in whole runs: for a,
  // newline, b the output gets a, then \n, then b.
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    std::string_view escape;
    std::array<char, 6> unicode{'\\', 'u', '0', '0', kHex[c >> 4U], kHex[c & 0x0FU]};
    switch (c) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '\b': escape = "\\b"; break;
      case '\f': escape = "\\f"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '\t': escape = "\\t"; break;
      default:
        // Leaves the character in the current run. Bytes of multi-byte characters are above 0x1F
        // too, so they pass through unchanged.
        if (c > 0x1F) continue;
        escape = std::string_view(unicode.data(), unicode.size());
        break;
    }
    out_.append(value.substr(plain_from, i - plain_from));
    out_.append(escape);
    plain_from = i + 1;
  }
  out_.append(value.substr(plain_from));
  out_.append("\"");
}

CompactWriter& CompactWriter::u64(std::uint64_t value) {
  before_value();
  // 2^64 - 1 has 20 digits, so the buffer fits every value. Digits are filled in from the end, and
  // the do-while lets 0 still write one digit.
  std::array<char, 20> digits{};
  std::size_t at = digits.size();
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out_.append(std::string_view(digits.data() + at, digits.size() - at));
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

CompactWriter& CompactWriter::raw_value(std::string_view json) {
  // The text isn't parsed, and brackets inside it don't count as open containers.
  before_value();
  out_.append(json);
  return *this;
}

CompactWriter& CompactWriter::fail() {
  ok_ = false;
  return *this;
}

std::optional<SecretText> CompactWriter::take() {
  if (!ok_ || !has_element_.empty() || after_key_) {
    out_.clear();
    return std::nullopt;
  }
  return std::move(out_);
}

std::optional<std::string> CompactWriter::take_plain() {
  auto text = take();
  if (!text) return std::nullopt;
  return to_plain_string(*text);
}

std::string to_plain_string(const SecretText& text) { return std::string(text.view()); }

}  // namespace bw
