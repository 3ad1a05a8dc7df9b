#pragma once
// The names of the two cross-process mutexes. They keep the Windows global
// namespace form so that every layer builds and compares the same texts.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform_error.h"

namespace bw {

inline constexpr std::string_view kMrrMutexPrefix = "Global\\VelmorantBrackenwayMRR.";
inline constexpr std::size_t kMrrMutexNameLength = 94;
inline constexpr std::string_view kStorageLockPrefix = "Global\\VelmorantBrackenwayStorage.";
inline constexpr std::string_view kStorageLockSuffix = ".production";
inline constexpr std::size_t kStorageLockNameLength = 109;
inline constexpr std::size_t kMaxSidBytes = 1024;

// The prefix exactly (letter case included), 94 characters, the last 64 each 0-9 or a-f.
bool is_mrr_mutex_name(std::string_view name);

// "Global\VelmorantBrackenwayStorage." + SHA-256 hex of the SID + ".production";
// Unsafe when the SID is not 1 to 1024 bytes.
PlatformResult<std::string> storage_lock_name_for_sid(std::span<const std::uint8_t> sid);

}  // namespace bw
