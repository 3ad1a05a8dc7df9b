#pragma once
// The optional column rules of the automation reads: NULL reads as absent,
// any other value must pass the plain rule (a non-negative INTEGER, UTF-8
// TEXT or a BLOB), else the read fails as a statement failure (Database).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_statement.h"

namespace bw {

ProfileResult<std::optional<std::uint64_t>> optional_count_column(const StatementUse& row, int column);
ProfileResult<std::optional<std::string>> optional_text_column(const StatementUse& row, int column);
ProfileResult<std::optional<std::vector<std::uint8_t>>> optional_blob_column(const StatementUse& row, int column);

// A stored non-negative INTEGER as the signed form the shared records keep;
// SQLite integers never exceed the signed range.
inline std::int64_t as_signed(std::uint64_t stored) { return static_cast<std::int64_t>(stored); }

}  // namespace bw
