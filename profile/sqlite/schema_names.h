#pragma once
// Names SQLite keeps for itself in a schema.

#include <string_view>

namespace bw {

// Whether `name` starts "sqlite_" in any case of its ASCII letters, the
// prefix SQLite reserves for the objects it makes itself.
bool has_reserved_sqlite_prefix(std::string_view name) noexcept;

}  // namespace bw
