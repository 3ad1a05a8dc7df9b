#include "app/redaction/provider_text.h"

#include <array>
#include <cstddef>
#include <vector>

#include "core/protocol/sensitive_text.h"
#include "core/util/ascii.h"
#include "core/util/utf8.h"

namespace bw {
namespace {

constexpr std::array<std::string_view, 13> kMarkers = {
    "password", "passwd",  "api_secret", "api_key",   "api-key",     "api key",    "authorization",
    "bearer ",  "secret=", "token=",     "renter_id", "renter name", "renter_name"};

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
      ++at;
    }
  }
  return out;
}

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}


std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t pos = text.find(at, start);
    parts.push_back(text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) return parts;
    start = pos + 1;
  }
}

bool is_ipv4(std::string_view core) {
  const auto parts = split(core, '.');
  if (parts.size() != 4) return false;
  for (std::string_view part : parts) {
    if (part.empty() || part.size() > 3 || !all_ascii_digits(part)) return false;
    int value = 0;
    for (char c : part) value = value * 10 + (c - '0');
    if (value > 255) return false;
  }
  return true;
}

bool is_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_uuid(std::string_view core) {
  while (!core.empty() && core.front() == '{') core.remove_prefix(1);
  while (!core.empty() && core.back() == '}') core.remove_suffix(1);
  const auto parts = split(core, '-');
  constexpr std::array<std::size_t, 5> kLengths = {8, 4, 4, 4, 12};
  if (parts.size() != kLengths.size()) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].size() != kLengths[i]) return false;
    for (char c : parts[i]) {
      if (!is_hex(c)) return false;
    }
  }
  return true;
}

bool is_email_like(std::string_view core) {
  const std::size_t at = core.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  return core.find('.', at + 1) != std::string_view::npos;
}

}  // namespace

bool is_sensitive_token(std::string_view token) {
  std::size_t begin = 0;
  std::size_t end = token.size();
  while (begin < end && !is_sensitive_token_char(static_cast<unsigned char>(token[begin]))) ++begin;
  while (end > begin && !is_sensitive_token_char(static_cast<unsigned char>(token[end - 1]))) --end;
  const std::string_view core = token.substr(begin, end - begin);
  return is_ipv4(core) || is_uuid(core) || is_email_like(core);
}

std::string redact_provider_text(std::string_view text) {
  const std::string lowered = ascii_lower(text);
  for (std::string_view marker : kMarkers) {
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
      for (char c : kRedactedWord) append_char(std::string_view(&c, 1));
    } else {
      for (std::size_t k = i; k < j; ++k) {
        if (!is_control(scalars[k].value)) append_char(scalars[k].bytes);
      }
    }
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
