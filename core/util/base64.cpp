#include "core/util/base64.h"

#include <sodium.h>

namespace bw {
namespace {

std::string encode(std::span<const std::uint8_t> bytes, int variant) {
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

bool is_url_safe_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool is_standard_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// libsodium is trusted with lengths, padding and leftover bits, but not with
// the alphabet: Debian's build reads every byte from 0x80 up as the last
// character, so "\x99\xef\x77" would pass for "__w" and one value would have
// many texts. Every byte is checked here first.
bool is_in_alphabet(std::string_view text, int variant) {
  const bool url_safe = variant == sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  for (char c : text) {
    if (!(url_safe ? is_url_safe_character(c) : is_standard_character(c))) return false;
  }
  return true;
}

template <class Bytes>
std::optional<Bytes> decode(std::string_view text, int variant) {
  if (!is_in_alphabet(text, variant)) return std::nullopt;
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                        &end, variant) != 0) {
    return std::nullopt;
  }
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  return decode<std::vector<std::uint8_t>>(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, sodium_base64_VARIANT_ORIGINAL);
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  return decode<std::vector<std::uint8_t>>(text, sodium_base64_VARIANT_ORIGINAL);
}

std::optional<SecretBytes> base64_decode_secret(std::string_view text) {
  return decode<SecretBytes>(text, sodium_base64_VARIANT_ORIGINAL);
}

}  // namespace bw
