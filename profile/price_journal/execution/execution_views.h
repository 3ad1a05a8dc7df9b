#pragma once
// Views of an evaluated execution that the journal replay and the phase
// builders share.

#include <string>
#include <utility>
#include <vector>

#include "profile/price_journal/execution/open_price_execution.h"

namespace bw {

struct ExecutionPhaseDigests {
  std::string execution_id;
  PhaseDigests phases;
};

// For each execution in the given order, its filled phases in phase order
// with the digest of each envelope; an envelope that cannot be written stops
// the list with its writer's kind.
ProfileResult<std::vector<ExecutionPhaseDigests>> execution_phase_digests(
    const std::vector<OpenPriceExecution>& executions);
// The same for one execution.
ProfileResult<PhaseDigests> execution_phase_digests_of(const OpenPriceExecution& execution);

}  // namespace bw
