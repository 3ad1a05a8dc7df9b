#pragma once
// The update-policy high-water record: per channel and audience of
// "windows-x86_64", the newest update policy recorded (its revision, latest
// and minimum versions, the release the latest version names, and a reason).
// Kept beside the release record of the same slot; it only moves forward.

#include <cstdint>
#include <string>
#include <string_view>

#include "client/update/release_high_water.h"
#include "client/update/update_version.h"

namespace bw {

inline constexpr std::string_view kPolicyHighWaterV2Type = "brackenway-update-policy-high-water-v2";
inline constexpr std::size_t kMaxPolicyHighWaterV2Bytes = 8192;

struct PolicyHighWaterV2 {
  std::string type{kPolicyHighWaterV2Type};
  std::uint32_t schema_version = 2;
  UpdateTarget target = UpdateTarget::WindowsX86_64;
  UpdateChannel channel = UpdateChannel::Stable;
  UpdateAudience audience = UpdateAudience::Public;
  std::uint64_t policy_revision = 0;
  std::string latest_version;
  std::string minimum_version;
  std::string release_id;
  std::string descriptor_sha256;
  std::string reason;

  friend bool operator==(const PolicyHighWaterV2&, const PolicyHighWaterV2&) = default;
};

HighWaterStatus validate_policy_high_water_v2(const PolicyHighWaterV2& record);

// The record's canonical JSON bytes (non-ASCII in `reason` as \u escapes).
HighWaterResult<std::string> encode_policy_high_water_v2(const PolicyHighWaterV2& record);

// Only the exact canonical bytes (1 to 8192) of a valid record of this slot.
HighWaterResult<PolicyHighWaterV2> decode_policy_high_water_v2(std::string_view bytes,
                                                               UpdateTarget target,
                                                               UpdateChannel channel,
                                                               UpdateAudience audience);

// Success when `candidate` may replace `stored`.
HighWaterStatus check_policy_high_water_advance(const PolicyHighWaterV2& stored,
                                                const PolicyHighWaterV2& candidate);

}  // namespace bw
