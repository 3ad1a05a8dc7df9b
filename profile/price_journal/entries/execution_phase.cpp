#include "profile/price_journal/entries/execution_phase.h"

namespace bw {

ProfileResult<ExecutionPhase> execution_phase_at(std::size_t index) {
  if (index >= kExecutionPhaseCount) return profile_error(ProfileErrorKind::Binding);
  return static_cast<ExecutionPhase>(index);
}

ProfileResult<ExecutionPhase> parse_execution_phase(std::string_view name) {
  for (std::size_t i = 0; i < kExecutionPhaseCount; ++i) {
    if (kExecutionPhaseNames[i] == name) return execution_phase_at(i);
  }
  return profile_error(ProfileErrorKind::Binding);
}

}  // namespace bw
