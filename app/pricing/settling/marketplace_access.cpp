#include "app/pricing/settling/marketplace_access.h"

#include <variant>

#include "app/pricing/profile_reads.h"

namespace bw {

ListingWriteMoment readback_moment(const OpenPriceExecution& execution, std::uint64_t wait_seconds) {
  ListingWriteMoment moment;
  moment.rig_id = execution.rig_id;
  if (execution.listing != nullptr) {
    moment.price = execution.listing->listing_authority.operation.price;
    moment.currency = execution.listing->listing_authority.operation.currency;
  }
  moment.sent = true;
  // Only MRR's recorded answer says the write went out; from the provider
  // claim alone, or with an answer that proved nothing, it may have.
  const auto* outcome = phase_payload<ListingV2WriteOutcomePayload>(execution, ExecutionPhase::WriteOutcome);
  moment.known_sent = outcome != nullptr && !std::holds_alternative<ListingUnknown>(outcome->outcome);
  moment.wait_seconds = wait_seconds;
  return moment;
}

}  // namespace bw
