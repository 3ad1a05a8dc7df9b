#pragma once
// What the side tables (provider context, rental extensions) share: their
// creation from the schema registry's texts, the one source the customer
// schema check compares against, and generations as SQL integers.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

// Runs the registry's CREATE statement of each named object, in the given
// order; Unsupported when the registry holds no statement for one.
ProfileStatus create_schema_objects(SqliteConnection& connection,
                                    std::initializer_list<std::string_view> names);

// A generation bound as a SQL integer. Generations stay below 2^53; a larger
// value is held at the largest integer so that it can only fail a range
// check, never wrap into one.
std::int64_t sql_generation(std::uint64_t generation) noexcept;

// Text bytes bound as a BLOB.
std::span<const std::uint8_t> blob_bytes(std::string_view text) noexcept;

}  // namespace bw
