#pragma once
// The worker's clock readings in whole Unix seconds: a reading at the epoch
// or before is no reading, and a deadline that would pass the largest
// 64-bit value is none.

#include <cstdint>
#include <optional>

#include "core/util/clock.h"

namespace bw {

std::optional<std::uint64_t> now_unix_seconds(const Clock& clock);
std::optional<std::uint64_t> deadline_after(const Clock& clock, std::uint64_t seconds);

}  // namespace bw
