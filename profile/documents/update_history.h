#pragma once
// The update history of the profile document (`updates`): per release target
// and channel the highest update record the installation has accepted. Each
// slot is a high-water mark: unobserved (no value) or observed with one
// record; a slot may be raised but never lowered, and never returns to
// unobserved. The records themselves and their rules are the transport's
// (client/update/).

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "client/update/policy_high_water.h"
#include "client/update/release_high_water.h"
#include "client/update/update_version.h"

namespace bw {

// One first-version slot.
using History = std::optional<HighWater>;
// One slot of `windows_x64` and of `windows_x64_policy`.
using HistoryV2 = std::optional<HighWaterV2>;
using PolicyHistoryV2 = std::optional<PolicyHighWaterV2>;

// The four keys of both windows-x86_64 groups, in written order; each binds
// an audience and a channel (x64_slot_index).
inline constexpr std::array<std::string_view, 4> kWindowsX64SlotKeys{
    "public_stable", "public_preview", "owner_stable", "owner_preview"};

constexpr std::size_t x64_slot_index(UpdateAudience audience, UpdateChannel channel) {
  return (audience == UpdateAudience::Owner ? 2U : 0U) +
         (channel == UpdateChannel::Preview ? 1U : 0U);
}

struct WindowsX64History {
  std::array<HistoryV2, 4> by_slot;  // by x64_slot_index
  friend bool operator==(const WindowsX64History&, const WindowsX64History&) = default;
};

struct WindowsX64PolicyHistory {
  std::array<PolicyHistoryV2, 4> by_slot;  // by x64_slot_index
  friend bool operator==(const WindowsX64PolicyHistory&, const WindowsX64PolicyHistory&) = default;
};

// Every slot starts unobserved.
struct UpdateHistory {
  History windows_stable;   // windows-x86, stable
  History windows_preview;  // windows-x86, preview
  History linux_stable;     // linux-x86_64, stable
  History linux_preview;    // linux-x86_64, preview
  WindowsX64History windows_x64;
  WindowsX64PolicyHistory windows_x64_policy;

  friend bool operator==(const UpdateHistory&, const UpdateHistory&) = default;
};

}  // namespace bw
