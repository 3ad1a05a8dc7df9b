#pragma once
// The shared steps of the price phase recorders: find the execution,
// recognise a phase already recorded, check that the phase may follow, sign
// it with the installation key and commit it as one AppendPricePhase.

#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "profile/operations/pricing/price_execution_ops.h"

namespace bw {

struct ProfileState;

template <class P>
const P* payload_at(const OpenPriceExecution& execution, ExecutionPhase phase) {
  const Envelope* envelope = execution.phase(phase);
  return envelope == nullptr ? nullptr : std::get_if<P>(&envelope->payload);
}

// The claim bytes a server-claim phase holds, of either form.
const JournalBytes* stored_server_claim(const OpenPriceExecution& execution);

// How one recorder recognises its phase and builds it.
struct Recorder {
  // None while the phase is not recorded; else whether the stored phase
  // equals the input.
  std::function<std::optional<bool>(const OpenPriceExecution&)> recorded;
  // The operation's own precondition, before the builder's.
  std::function<StorageStatus(const OpenPriceExecution&)> precondition;
  std::function<ProfileResult<PriceExecutionAppend>(const OpenPriceExecution&, const PhaseSigner&)> build;
};

// The execution as the committed state's own verified replay holds it: the
// write verified that state before COMMIT, and nothing wrote since. A
// commit that hands back no executions is read again.
StorageResult<PhaseResult> found_after(ProfileHandle& handle, ProfileState committed, std::string_view execution_id);

StorageResult<PhaseResult> run_recorder(ProfileHandle& handle, std::uint64_t expected_generation,
                                        std::string_view execution_id, const Recorder& recorder);

// The service exchange of `pending` as stored: it must exist, be finished
// with exactly `reply`, and (when asked) hold exactly this request.
StorageStatus check_stored_exchange(ProfileHandle& handle, const Pending& pending, const VerifiedPricingReply& reply,
                                    bool compare_request);

}  // namespace bw
