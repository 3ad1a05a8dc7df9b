#pragma once
// The first pass of the byte-string reader (see JsonReadRules): the JSON
// library's lexer spends most of a large record's read on one number token
// per byte, so the arrays of bytes are taken out of the text before it is
// parsed. Only the reader in strict_json.cpp uses it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bw {

struct ByteStringScan {
  // The text with the elements of each byte string taken out ("[]" left).
  std::string text;
  // The bytes of each one, in text order.
  std::vector<std::vector<std::uint8_t>> strings;
  ~ByteStringScan();
};

// Nothing when no byte string was taken out, or when the text is not plain
// enough for this pass to be sure where its members are (a member name with
// an escape, brackets that do not pair up, an unterminated text): the
// caller then reads the text as it stands. A byte string is the value of a
// member named in `names` of an object `depth` containers deep, written as
// [] or as integers 0 to 255 in JSON's own number form separated by commas
// and JSON white space; any other array is left in the text.
std::optional<ByteStringScan> scan_byte_strings(std::string_view text,
                                                std::span<const std::string_view> names,
                                                std::size_t depth);

}  // namespace bw
