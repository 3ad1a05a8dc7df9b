#include "platform/credentials/credential_text.h"

#include <array>
#include <utility>

namespace bw {
namespace {

// UTF-8 forms of the White_Space characters above U+007F. The ASCII ones are
// tested byte by byte. Trimming works on bytes, without decoding the whole
// text, so no unwiped copy of a secret's scalars is ever made.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool is_ascii_space(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x20);
}

// Length of the space character at the start of `text`, or 0.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_space(text.front())) return 1;
  for (std::string_view space : kWideSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

// Length of the space character at the end of `text`, or 0.
std::size_t trailing_space(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_space(text.back())) return 1;
  for (std::string_view space : kWideSpaces) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

PlatformResult<SecretText> normalize_credential_text(std::string_view text) {
  for (std::size_t n = leading_space(text); n != 0; n = leading_space(text)) text.remove_prefix(n);
  for (std::size_t n = trailing_space(text); n != 0; n = trailing_space(text))
    text.remove_suffix(n);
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
