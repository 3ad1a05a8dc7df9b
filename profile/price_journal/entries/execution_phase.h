#pragma once
// The nine phases of one provider price execution, each a column of the
// execution row. Every column name that reaches SQL comes from this fixed
// table by phase number, never from a stored text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "profile/profile_error.h"

namespace bw {

enum class ExecutionPhase : std::uint8_t {
  Prepared = 0,
  Armed = 1,
  ClaimStarted = 2,
  ServerClaim = 3,
  ProviderClaim = 4,
  WriteOutcome = 5,
  Readback = 6,
  Settlement = 7,
  Terminal = 8,
};

inline constexpr std::size_t kExecutionPhaseCount = 9;

inline constexpr std::array<std::string_view, kExecutionPhaseCount> kExecutionPhaseNames = {
    "prepared",       "armed",         "claim_started", "server_claim", "provider_claim",
    "write_outcome",  "readback",      "settlement",    "terminal"};

constexpr std::size_t phase_index(ExecutionPhase phase) {
  return static_cast<std::size_t>(phase);
}

// The column name of a phase.
constexpr std::string_view execution_phase_name(ExecutionPhase phase) {
  return kExecutionPhaseNames[phase_index(phase)];
}

// The phase of a number 0 to 8; Binding for any other.
ProfileResult<ExecutionPhase> execution_phase_at(std::size_t index);

// The phase named exactly (case and length) by `name`; Binding otherwise.
ProfileResult<ExecutionPhase> parse_execution_phase(std::string_view name);

}  // namespace bw
