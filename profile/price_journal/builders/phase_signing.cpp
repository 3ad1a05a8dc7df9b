#include "profile/price_journal/builders/phase_signing.h"

#include <utility>

namespace bw {

ProfileResult<PriceExecutionAppend> sign_price_state_envelope(const OpenPriceExecution& execution,
                                                              ExecutionPhase phase,
                                                              std::uint64_t recorded_at,
                                                              Payload payload,
                                                              const PhaseSigner& signer) {
  // The evaluation has checked that the latest envelope carries the prepared
  // one's execution id, so linking to it repeats that id.
  BW_TRY(auto envelope, sign_next_price_envelope(execution.latest, recorded_at, std::move(payload),
                                                 signer.key, signer.verifier));
  PriceExecutionAppend append;
  append.key_hash = execution.key_hash;
  append.rig_id = execution.rig_id;
  append.envelope = std::move(envelope);
  append.phase = phase;
  return append;
}

}  // namespace bw
