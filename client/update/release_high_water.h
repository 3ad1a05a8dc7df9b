#pragma once
// The release high-water records of the profile's update history: the newest
// release recorded per slot (target and channel for schema 1, channel and
// audience of "windows-x86_64" for schema 2). A stored record is replaced only
// by a candidate that passes the advance check: the mark never moves back and
// one revision, version or release id never stands for two contents.

#include <cstdint>
#include <string>
#include <string_view>

#include "client/update/update_version.h"
#include "core/util/result.h"

namespace bw {

// No texts: callers map every kind to their own error.
enum class HighWaterError : std::uint8_t {
  Invalid = 1,       // a rule broken, an input not in the accepted form, another slot
  Encoding = 2,      // the writer failed after validation
  Rollback = 3,      // lower revision or lower version than the stored record
  Equivocation = 4,  // other content under the same revision, version or release id
};

template <class T>
using HighWaterResult = Result<T, HighWaterError>;
using HighWaterStatus = Status<HighWaterError>;

inline constexpr std::uint64_t kMaxHighWaterRevision = 9'007'199'254'740'991ULL;  // 2^53 - 1
inline constexpr std::size_t kMaxHighWaterTextCharacters = 500;
inline constexpr std::size_t kMinHighWaterReasonCharacters = 3;
inline constexpr std::size_t kMaxReleaseIdLength = 80;
inline constexpr std::size_t kMaxHighWaterBytes = 8192;
inline constexpr std::size_t kMaxReleaseHighWaterV2Bytes = 4096;
inline constexpr std::string_view kReleaseHighWaterV2Type = "brackenway-release-high-water-v2";

// 1 to `limit` Unicode scalar values of valid UTF-8, no control character
// (U+0000-U+001F, U+007F-U+009F) and no white space but the plain space.
bool is_bounded_text(std::string_view text, std::size_t limit);

// The text rule with the limit 500 and at least 3 characters.
bool is_high_water_reason(std::string_view text);

// 1 to 80 bytes of ASCII letters, digits, '-' and '_', starting with a letter
// or digit.
bool is_valid_release_id(std::string_view text);

// Schema version 1: one per target ("windows-x86", "linux-x86_64") and channel.
struct HighWater {
  std::uint32_t schema_version = 1;
  UpdateTarget target = UpdateTarget::WindowsX86;
  UpdateChannel channel = UpdateChannel::Stable;
  std::uint64_t revision = 0;
  std::string latest_version;
  std::string minimum_version;
  std::string manifest_sha256;
  std::string reason;

  friend bool operator==(const HighWater&, const HighWater&) = default;
};

// Schema version 2, the release record: one per channel and audience of
// "windows-x86_64".
struct HighWaterV2 {
  std::string type{kReleaseHighWaterV2Type};
  std::uint32_t schema_version = 2;
  UpdateTarget target = UpdateTarget::WindowsX86_64;
  UpdateChannel channel = UpdateChannel::Stable;
  UpdateAudience audience = UpdateAudience::Public;
  std::string release_id;
  std::string version;
  std::string descriptor_sha256;

  friend bool operator==(const HighWaterV2&, const HighWaterV2&) = default;
};

HighWaterStatus validate_high_water(const HighWater& record);

// Compact JSON, members in declared order, texts as raw UTF-8.
HighWaterResult<std::string> encode_high_water(const HighWater& record);

// Any JSON spelling (object in any member order or positional array) of a
// valid record of exactly this slot, at most 8192 bytes.
HighWaterResult<HighWater> decode_high_water(std::string_view bytes, UpdateTarget target,
                                             UpdateChannel channel);

// Success when `candidate` may replace `stored`.
HighWaterStatus check_high_water_advance(const HighWater& stored, const HighWater& candidate);

HighWaterStatus validate_release_high_water_v2(const HighWaterV2& record);

// The record's canonical JSON bytes.
HighWaterResult<std::string> encode_release_high_water_v2(const HighWaterV2& record);

// Only the exact canonical bytes (1 to 4096) of a valid record of this slot.
HighWaterResult<HighWaterV2> decode_release_high_water_v2(std::string_view bytes,
                                                          UpdateTarget target,
                                                          UpdateChannel channel,
                                                          UpdateAudience audience);

HighWaterStatus check_release_high_water_advance(const HighWaterV2& stored,
                                                 const HighWaterV2& candidate);

}  // namespace bw
