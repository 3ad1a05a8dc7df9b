#pragma once
// Identifiers of new signed requests: 24 bytes of the random source written
// as URL-safe base64 without padding, 32 characters.

#include <cstddef>
#include <optional>
#include <string>

#include "core/util/random.h"

namespace bw {

inline constexpr std::size_t kRequestIdRandomBytes = 24;

// A fresh request identifier, or nothing when the random source fails. The
// drawn bytes are wiped once written out.
std::optional<std::string> draw_request_id(RandomSource& random);

}  // namespace bw
