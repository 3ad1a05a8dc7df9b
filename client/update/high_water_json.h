#pragma once
// The strict reader shared by the three high-water decoders: the bounded
// input read as one JSON value (the record form itself is read by the JSON
// kit's record reader), and the typed reads of its members.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/update/update_version.h"
#include "core/json/json_fwd.h"

namespace bw::high_water_json {

// The tree of 1 to `max_bytes` bytes of strict JSON; nothing for a longer
// input, which is refused before it is read.
std::optional<Json> read_bounded(std::string_view bytes, std::size_t max_bytes);

// Typed reads: false for another JSON kind or an integer outside the width.
bool read_text(const Json& value, std::string& out);
bool read_u32(const Json& value, std::uint32_t& out);
bool read_u64(const Json& value, std::uint64_t& out);
bool read_target(const Json& value, UpdateTarget& out);
bool read_channel(const Json& value, UpdateChannel& out);
bool read_audience(const Json& value, UpdateAudience& out);

}  // namespace bw::high_water_json
