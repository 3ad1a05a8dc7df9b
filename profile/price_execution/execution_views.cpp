/*
 * Lists, for each open price execution in the order given, its id and the digest of every phase
 * envelope it holds, in phase order; the first envelope that cannot be digested ends the whole
 * call with that error, so no partial list comes back.
 */
#include "profile/price_execution/execution_views.h"

namespace bw {

ProfileResult<std::vector<ExecutionPhaseDigests>> execution_phase_digests(
    const std::vector<OpenPriceExecution>& executions) {
  std::vector<ExecutionPhaseDigests> out;
  out.reserve(executions.size());
  for (const OpenPriceExecution& e : executions) {
    ExecutionPhaseDigests entry{e.execution_id(), {}};
    for (std::size_t i = 0; i < kExecutionPhaseCount; ++i) {
      const ExecutionPhase phase = static_cast<ExecutionPhase>(i);
      const Envelope* envelope = e.phase(phase);
      // An absent phase is skipped without a placeholder, so entries must be matched by phase name
      // and not by position.
      if (envelope == nullptr) continue;
      auto digest = price_envelope_digest(*envelope);
      if (!digest.ok()) return Err{digest.error()};
      entry.phases.emplace_back(std::string(execution_phase_name(phase)),
                                std::move(digest).value());
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace bw
