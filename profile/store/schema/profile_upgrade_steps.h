#pragma once
// The in-place upgrades between profile versions, as pairs of versions.
// Every reader of a stored profile asks is_upgrade_source rather than name
// a version, so a new step sends the version it reads to the upgrade
// without a change to any reader.

#include <algorithm>
#include <array>
#include <cstdint>

#include "profile/store/schema/profile_schema_version.h"

namespace bw {

// One in-place upgrade of the profile row: the version it reads and the
// version it writes, bound by name rather than taken as "current".
struct ProfileUpgradeStep {
  std::uint32_t from = 0;
  std::uint32_t to = 0;

  friend bool operator==(const ProfileUpgradeStep&, const ProfileUpgradeStep&) = default;
};
inline constexpr ProfileUpgradeStep kProfileUpgradeToV2{kProfileSchemaVersion1, kProfileSchemaVersion2};
// Every step, oldest first: a profile of any earlier version reaches the
// current one through them.
inline constexpr std::array kProfileUpgradeSteps{kProfileUpgradeToV2};

// Whether a stored profile of this version is one the cutover upgrades:
// its readers answer CutoverRequired for it rather than Corrupt.
constexpr bool is_upgrade_source(std::int64_t version) {
  return std::any_of(kProfileUpgradeSteps.begin(), kProfileUpgradeSteps.end(),
                     [version](const ProfileUpgradeStep& step) { return step.from == version; });
}

}  // namespace bw
