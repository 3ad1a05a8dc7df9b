#pragma once
// The signature text: how Ed25519 signatures travel inside JSON records, as
// URL-safe base64 without padding (86 characters for 64 bytes).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/installation_signer.h"

namespace bw {

// The strict decoding alone: padding, characters outside the URL-safe
// alphabet, 4n+1 lengths and non-zero leftover bits fail. The byte count is
// not checked here, so callers whose order of checks puts the 64-byte rule
// later can keep that order.
std::optional<std::vector<std::uint8_t>> decode_signature_bytes(std::string_view text);

// A complete signature text: strictly decoded and exactly 64 bytes.
std::optional<Ed25519Signature> decode_signature_text(std::string_view text);

// The 86-character text of a signature.
std::string encode_signature_text(const Ed25519Signature& signature);

}  // namespace bw
