#pragma once
// The strict reader shared by the three high-water decoders: the bounded
// input read as one JSON value, then as exactly the record's members, either
// as an object in any order or as an array in declared order.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/update/update_version.h"
#include "core/json/json.h"

namespace bw::high_water_json {

// The tree of 1 to `max_bytes` bytes of strict JSON; nothing for a longer
// input, which is refused before it is read.
std::optional<Json> read_bounded(std::string_view bytes, std::size_t max_bytes);

// The member values in the order of `names`; nothing for an unknown or
// missing member or an array of another length. The strict reader has
// already refused repeated members.
std::optional<std::vector<const Json*>> exact_members(const Json& value,
                                                      std::initializer_list<std::string_view> names);

// Typed reads: false for another JSON kind or an integer outside the width.
bool read_text(const Json& value, std::string& out);
bool read_u32(const Json& value, std::uint32_t& out);
bool read_u64(const Json& value, std::uint64_t& out);
bool read_target(const Json& value, UpdateTarget& out);
bool read_channel(const Json& value, UpdateChannel& out);
bool read_audience(const Json& value, UpdateAudience& out);

}  // namespace bw::high_water_json
