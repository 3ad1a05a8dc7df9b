#pragma once
// What the side tables (provider context, rental extensions) share: their
// creation from the schema list's texts (listed_schema.h), and generations
// as SQL integers.

#include <cstdint>
#include <span>
#include <string_view>


namespace bw {

// A generation bound as a SQL integer. Generations stay below 2^53; a larger
// value is held at the largest integer so that it can only fail a range
// check, never wrap into one.
std::int64_t sql_generation(std::uint64_t generation) noexcept;

// Text bytes bound as a BLOB.
std::span<const std::uint8_t> blob_bytes(std::string_view text) noexcept;

}  // namespace bw
