#pragma once
// The generation the profile row holds, read on its own: for images and
// copies of a profile file that are compared byte for byte and never
// admitted, and for checks beside a store. Writes go through the verified
// frame (checked_profile_write.h), which loads the whole profile instead.

#include <cstdint>

#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

// Generations stay below 2^53 so that every JSON reader sees them exactly.
inline constexpr std::uint64_t kGenerationLimit = std::uint64_t{1} << 53;

// Exactly one row of the current schema version (one with an upgrade step:
// CutoverRequired; other: Corrupt), generation below 2^53 (else Corrupt).
ProfileResult<std::uint64_t> read_profile_generation(SqliteConnection& connection);

}  // namespace bw
