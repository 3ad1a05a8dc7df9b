/*
 * Recomputes the digests of an execution's filled phases from the envelopes themselves. The list
 * form calls the single form for each execution, and the first failure returns the error without
 * the entries gathered so far.
 */
#include "profile/price_journal/execution/execution_views.h"

namespace bw {

ProfileResult<std::vector<ExecutionPhaseDigests>> execution_phase_digests(
    const std::vector<OpenPriceExecution>& executions) {
  std::vector<ExecutionPhaseDigests> out;
  out.reserve(executions.size());
  for (const OpenPriceExecution& e : executions) {
    BW_TRY(auto phases, execution_phase_digests_of(e));
    out.push_back({e.execution_id(), std::move(phases)});
  }
  return out;
}

ProfileResult<PhaseDigests> execution_phase_digests_of(const OpenPriceExecution& e) {
  PhaseDigests phases;
  for (std::size_t i = 0; i < kExecutionPhaseCount; ++i) {
    const ExecutionPhase phase = static_cast<ExecutionPhase>(i);
    const Envelope* envelope = e.phase(phase);
    // An empty phase adds no entry, so positions in the result are not phase numbers; go by the
    // name.
    if (envelope == nullptr) continue;
    BW_TRY(auto digest, price_envelope_digest(*envelope));
    phases.emplace_back(std::string(execution_phase_name(phase)), std::move(digest));
  }
  return phases;
}

}  // namespace bw
