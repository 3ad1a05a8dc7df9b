/*
 * Turns provider text into a short display line, or into a fixed text when it looks sensitive. Two
 * passes over the whole input come first, one for marker words and one for pieces between
 * separators, and a hit in either replaces everything. Only then is the line rebuilt word by word,
 * where a sensitive word is replaced alone, control characters are dropped and the length is
 * limited.
 */
#include "app/redaction/provider_text.h"

#include <cstddef>
#include <vector>

#include "core/protocol/sensitive_text.h"
#include "core/util/ascii.h"
#include "core/util/utf8.h"

namespace bw {
namespace {

// The views borrow from the decoded text, which must outlive the scalars.
struct Scalar {
  char32_t value;
  std::string_view bytes;  // the scalar's bytes in the input, or U+FFFD's
};

constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";

// Lossy decoding: a byte that starts no scalar value stands for U+FFFD.
std::vector<Scalar> decode_lossy(std::string_view text) {
  std::vector<Scalar> out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (auto scalar = decode_utf8_scalar(text, at)) {
      out.push_back({scalar->value, text.substr(scalar->begin, scalar->end - scalar->begin)});
      at = scalar->end;
    } else {
      out.push_back({U'\uFFFD', kReplacementBytes});
      // Only one byte is skipped, so a valid scalar right after a bad byte is still decoded.
      ++at;
    }
  }
  return out;
}

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

bool is_sensitive_token(std::string_view token) {
  std::size_t begin = 0;
  std::size_t end = token.size();
  while (begin < end && !is_sensitive_token_char(static_cast<unsigned char>(token[begin]))) ++begin;
  while (end > begin && !is_sensitive_token_char(static_cast<unsigned char>(token[end - 1]))) --end;
  // Only the ends are trimmed; other characters inside the token stay and are judged with it.
  const std::string_view core = token.substr(begin, end - begin);
  return has_sensitive_shape(core);
}

std::string redact_provider_text(std::string_view text) {
  const std::string lowered = ascii_lower(text);
  // A marker counts anywhere, even inside a longer word.
  for (std::string_view marker : kSensitiveWords) {
    if (lowered.find(marker) != std::string::npos) return std::string(kRedactedProviderContent);
  }

  const std::vector<Scalar> scalars = decode_lossy(text);

  // Pieces between separators, each judged alone.
  std::string piece;
  auto piece_is_sensitive = [&piece] { return !piece.empty() && is_sensitive_token(piece); };
  for (const Scalar& s : scalars) {
    if (is_sensitive_scan_separator(s.value)) {
      if (piece_is_sensitive()) return std::string(kRedactedProviderContent);
      piece.clear();
    } else {
      piece.append(s.bytes);
    }
  }
  // The last piece has no separator after it, so the loop has not judged it.
  if (piece_is_sensitive()) return std::string(kRedactedProviderContent);

  // Words separated by white space only, joined by one space.
  std::string result;
  std::size_t result_chars = 0;
  // Byte offset in `result` after each character, for the cut at 157.
  std::vector<std::size_t> char_ends;
  bool first_word = true;
  std::size_t i = 0;
  while (i < scalars.size()) {
    while (i < scalars.size() && is_unicode_white_space(scalars[i].value)) ++i;
    if (i == scalars.size()) break;
    std::size_t j = i;
    std::string word;
    while (j < scalars.size() && !is_unicode_white_space(scalars[j].value)) word.append(scalars[j++].bytes);
    auto append_char = [&](std::string_view bytes) {
      result.append(bytes);
      char_ends.push_back(result.size());
      ++result_chars;
    };
    if (!first_word) append_char(" ");
    first_word = false;
    if (is_sensitive_token(word)) {
      // Added one at a time so that the count and the offsets stay in step with the result.
      for (char c : kRedactedWord) append_char(std::string_view(&c, 1));
    } else {
      for (std::size_t k = i; k < j; ++k) {
        if (!is_control(scalars[k].value)) append_char(scalars[k].bytes);
      }
    }
    // Tested after each whole word, so the result may have run past 160. A line of 159 characters
    // stays whole; at 160 it is cut after the 157th, char_ends[156], and the dots bring it back to
    // 160. Cutting at a recorded offset never splits a multi-byte character.
    if (result_chars >= 160) {
      result.resize(char_ends[156]);
      result.append("...");
      return result;
    }
    i = j;
  }
  if (result.empty()) return std::string(kUnavailableText);
  return result;
}

}  // namespace bw
