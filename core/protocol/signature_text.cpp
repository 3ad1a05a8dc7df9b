#include "core/protocol/signature_text.h"

#include <algorithm>

#include "core/util/base64.h"

namespace bw {

std::optional<std::vector<std::uint8_t>> decode_signature_bytes(std::string_view text) {
  return base64url_decode(text);
}

std::optional<Ed25519Signature> decode_signature_text(std::string_view text) {
  auto bytes = decode_signature_bytes(text);
  if (!bytes || bytes->size() != Ed25519Signature{}.size()) return std::nullopt;
  Ed25519Signature signature{};
  std::copy(bytes->begin(), bytes->end(), signature.begin());
  return signature;
}

std::string encode_signature_text(const Ed25519Signature& signature) {
  return base64url_encode(signature);
}

}  // namespace bw
