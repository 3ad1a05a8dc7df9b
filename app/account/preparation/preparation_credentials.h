#pragma once
// Whether the open profile's MRR credentials can be read for a preparation.

#include <cstdint>

namespace bw {

enum class PreparationCredentials : std::uint8_t { Present, NotConfigured, Unreadable };

}  // namespace bw
