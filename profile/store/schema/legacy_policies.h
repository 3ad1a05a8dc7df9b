#pragma once
// The earlier schema's rig policies: the plan that switches off automatic
// pricing in each of them, and its application inside the caller's
// transaction. A store that still has such rows needs its cutover first.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

inline constexpr std::size_t kMaxLegacyPolicies = 10000;
inline constexpr std::size_t kMaxLegacyPolicyBytes = 49152;
inline constexpr std::size_t kMaxLegacyPolicyTotalBytes = 16777216;

struct LegacyPolicyDisable {
  std::string rig_id;
  std::string currency;
  std::int64_t revision = 0;
  std::int64_t next_revision = 0;
  std::string document;  // the object with "auto_enabled" set to false
};

// One planned rewrite per row whose "auto_enabled" is true, in rig and
// currency order; none when the table does not exist. Corrupt: a bound exceeded, a document that is not one JSON
// object with distinct member names, "auto_enabled" missing or not a JSON
// boolean, a negative revision. Overflow: the largest revision.
ProfileResult<std::vector<LegacyPolicyDisable>> read_legacy_rig_policies(SqliteConnection& connection);

// Applies the plan; a row changed since it was read is Conflict.
ProfileStatus disable_legacy_auto_pricing(SqliteConnection& connection, std::int64_t updated_at);

// The document's top-level members as (name, raw value text), or nothing.
// Exposed for the fuzz target and tests.
struct RawMember {
  std::string name;
  std::string raw_value;
};
std::optional<std::vector<RawMember>> parse_raw_object(std::string_view text);

}  // namespace bw
