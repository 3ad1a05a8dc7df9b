#pragma once
// The optional count of the automation reads: NULL reads as absent, any
// other value must be a non-negative INTEGER, else the read fails as a
// statement failure (Database).

#include <cstdint>
#include <optional>

#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_statement.h"

namespace bw {

ProfileResult<std::optional<std::uint64_t>> optional_count_column(const StatementUse& row, int column);

// A stored non-negative INTEGER as the signed form the shared records keep;
// SQLite integers never exceed the signed range.
inline std::int64_t as_signed(std::uint64_t stored) { return static_cast<std::int64_t>(stored); }

}  // namespace bw
