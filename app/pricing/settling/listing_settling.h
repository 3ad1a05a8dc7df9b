#pragma once
// The end of a listing write, shared by the listing send and the reconciliation:
// the listing is read back under a reservation bound to the execution, the
// readback is compared with the listing before and the listing the permit
// allows, and the matching closing request (settle, attempt not applied, or
// observed after an unknown outcome) is stored as pending, exchanged and
// recorded in the journal. Nothing here ever writes the listing again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/pricing/retained_reply_recovery.h"
#include "app/pricing/settling/listing_send_failure.h"
#include "app/pricing/settling/marketplace_access.h"
#include "core/pricing/pending.h"
#include "core/protocol/installation_signer.h"
#include "profile/open_profile/mutation/pending_pricing_request.h"

namespace bw {

// The request ids made for one listing send or reconciliation: the reconcile id
// is recorded as the readback reference; the other two go into the closing
// request.
struct StageIds {
  std::string reconcile;
  std::string observation;
  std::string readback;
};

// "reconcile-", "observation-" and "readback-" identities; LocalState when
// the random source fails.
ListingSendResult<StageIds> new_stage_ids(RandomSource& random);

// The clock in whole seconds; unreadable or 0 is LocalState.
ListingSendResult<std::uint64_t> listing_unix_seconds(const Clock& clock);

// Stores the request as pending at `generation`, exchanges it once and
// completes it with the verified reply; `generation` follows each write. A
// failed exchange leaves the request pending (Exchange).
ListingSendResult<VerifiedPricingReply> exchange_pricing_step(ProfileHandle& handle, SignedServiceClient& client,
                                                              std::uint64_t& generation, const Pending& request);

// From the provider claim (4), a recorded write outcome (5 or 12) or a
// recorded readback (6): records an unknown write outcome at 4 and the
// readback phase when it is not there yet, reads the listing back and
// closes the execution as settled (8), attempted not applied (9) or
// observed after an unknown outcome (10). A readback that proves neither is
// LocalState (with the wait when one later readback can decide, and the
// sentence of what it awaits when the listing shows something other than the
// change) and leaves the execution open; a failed readback is Readback. A
// write MRR accepted whose listing, read once its authority ran out, shows
// another price (changed since) or the price before it is closed as observed
// after an unknown outcome: it can never match, and nothing is sent again.
ListingSendResult<OpenPriceExecution> settle_from_readback(ProfileHandle& handle, RecoverySession& session,
                                                           const MarketplaceAccess& access,
                                                           std::string_view execution_id, const StageIds& ids);

// The retained closing request of the execution (pending or completed):
// none, or the one request; two are LocalState.
ListingSendResult<std::optional<Pending>> find_stage_request(ProfileHandle& handle, const OpenPriceExecution& execution);

// The sentence of an execution closed from a later readback after MRR had
// accepted its write: what MRR accepted, what the listing shows, and that
// nothing was sent again. None for every other execution.
std::optional<std::string> accepted_write_closed_sentence(const OpenPriceExecution& closed,
                                                          const Ed25519PublicKey& installation_key);

// Records the end that a verified reply to a closing request proves.
ListingSendResult<OpenPriceExecution> finish_stage(ProfileHandle& handle, const Clock& clock,
                                                   std::string_view execution_id, const Pending& request,
                                                   const VerifiedPricingReply& reply);

}  // namespace bw
