#pragma once
// Base64 forms used by the protocols. The URL-safe form without padding is
// decoded strictly: padding, foreign characters, impossible lengths and
// non-zero leftover bits are all refused.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/secret_bytes.h"

namespace bw {

std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

// Standard alphabet with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// The same into wiping storage, for key texts: a text that fails to decode
// leaves no unwiped part of the key behind.
std::optional<SecretBytes> base64_decode_secret(std::string_view text);

}  // namespace bw
