#include "platform/credentials/credential_text.h"

#include <utility>

#include "core/util/utf8.h"

namespace bw {
namespace {

// The four separator controls U+001C to U+001F are trimmed besides
// White_Space. Trimming looks at one character at each end, never decoding
// the whole text, so no unwiped copy of a secret's scalars is ever made.
bool is_trimmed(char32_t c) { return (c >= 0x1C && c <= 0x1F) || is_unicode_white_space(c); }

// Length of the space character at the start of `text`, or 0.
std::size_t leading_space(std::string_view text) {
  const auto scalar = decode_utf8_scalar(text, 0);
  return scalar && is_trimmed(scalar->value) ? scalar->end : 0;
}

// Length of the space character at the end of `text`, or 0.
std::size_t trailing_space(std::string_view text) {
  if (text.empty()) return 0;
  // The last character starts at most three continuation bytes before the end.
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const auto scalar = decode_utf8_scalar(text, start);
  return scalar && scalar->end == text.size() && is_trimmed(scalar->value) ? text.size() - start
                                                                            : 0;
}

}  // namespace

std::string_view trim_credential_text(std::string_view text) {
  for (std::size_t n = leading_space(text); n != 0; n = leading_space(text)) text.remove_prefix(n);
  for (std::size_t n = trailing_space(text); n != 0; n = trailing_space(text))
    text.remove_suffix(n);
  return text;
}

PlatformResult<SecretText> normalize_credential_text(std::string_view text) {
  text = trim_credential_text(text);
  if (text.size() < kMinCredentialTextBytes || text.size() > kMaxCredentialTextBytes) {
    return Err{PlatformError::InvalidCredential};
  }
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x21 || b > 0x7E) return Err{PlatformError::InvalidCredential};
  }
  return SecretText(text);
}

PlatformResult<SecretText> normalize_owned_credential_text(std::string&& text) {
  std::string owned = std::move(text);
  auto result = normalize_credential_text(owned);
  wipe_and_release(owned);
  wipe_and_release(text);  // a moved-from text may keep its buffer
  return result;
}

PlatformResult<SecretText> normalize_owned_credential_text(SecretText&& text) {
  SecretText owned = std::move(text);
  auto result = normalize_credential_text(owned.view());
  owned.clear();  // and its storage is wiped again as it is freed
  return result;
}

}  // namespace bw
