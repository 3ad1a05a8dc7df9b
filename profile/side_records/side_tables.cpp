/*
 * Turns generations and text into the forms a SQL statement binds.
 */
#include "profile/side_records/side_tables.h"

#include <limits>

#include "core/util/byte_text.h"

namespace bw {

std::int64_t sql_generation(std::uint64_t generation) noexcept {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(generation < kMax ? generation : kMax);
}

// The span owns no bytes, so the text must outlive every use of it.
std::span<const std::uint8_t> blob_bytes(std::string_view text) noexcept { return bytes_of_text(text); }

}  // namespace bw
