#pragma once
// The profile status byte of the worker snapshot (ProfileStatus in the
// worker's own terms; named apart from the profile layer's ProfileStatus,
// its result of a profile operation).

#include <cstdint>

namespace bw {

enum class WorkerProfileStatus : std::uint8_t {
  NoProfile = 0,
  CreateOrChoose = 1,
  Open = 2,
  InUseElsewhere = 3,
  TransferNeeded = 4,
  NeedsAttention = 5,
  WorkerStopped = 6,
};

inline constexpr std::uint8_t status_byte(WorkerProfileStatus status) { return static_cast<std::uint8_t>(status); }

}  // namespace bw
