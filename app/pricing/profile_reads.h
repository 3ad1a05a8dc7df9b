#pragma once
// Reads of the open profile that the pricing steps share, each failure
// passed on as the calling step's own failure type (`Failure::of`).

#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include "core/util/result.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/price_journal/execution/open_price_execution.h"

namespace bw {

// The profile's current generation.
template <class Failure>
Result<std::uint64_t, Failure> current_generation_as(ProfileHandle& handle) {
  BW_TRY_AS(Failure::of, auto generation, handle.current_generation());
  return generation;
}

// The open price execution of that id.
template <class Failure>
Result<OpenPriceExecution, Failure> open_execution_as(ProfileHandle& handle,
                                                      std::string_view execution_id) {
  BW_TRY_AS(Failure::of, auto found, handle.find_open_price_execution(execution_id));
  return found;
}

// The payload the execution recorded at `phase`, when that phase is recorded
// and holds a payload of that kind; null otherwise.
template <class Payload>
const Payload* phase_payload(const OpenPriceExecution& execution, ExecutionPhase phase) {
  const Envelope* stage = execution.phase(phase);
  return stage == nullptr ? nullptr : std::get_if<Payload>(&stage->payload);
}

// The claim-stage record: its kind and the stored request bytes.
inline const ClaimStartedPayload* claim_stage(const OpenPriceExecution& execution) {
  return phase_payload<ClaimStartedPayload>(execution, ExecutionPhase::ClaimStarted);
}

}  // namespace bw
