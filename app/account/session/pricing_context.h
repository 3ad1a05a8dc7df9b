#pragma once
// What Review and Apply take of the account session for one rig: the
// pricing context built from the held listing snapshot, the rig's fresh
// proof and its live controller lease under the session that last checked
// in, and the listing the snapshot shows for the rig. Nothing here sends a
// request; when any piece is missing or stale there is no context, and the
// Review says to refresh the listing, proof and controller.

#include <cstdint>
#include <optional>
#include <string>

#include "app/account/session/account_session.h"
#include "app/pricing/review/review_context.h"
#include "core/listing/listing_snapshot.h"

namespace bw {

// The identity the signed client of the session carries besides the
// check-in: the client identifier the service gave this installation.
struct PricingSessionParts {
  const AccountSession& session;
  AccountState& state;
  std::string client_id;
};

// The context of `rig_id` for `currency` at `now` (Unix seconds): the
// session's client must be connected and of the session that checked in,
// and the rig eligible (fresh proof, current lease of this session).
std::optional<PreparedPricingContext> prepare_pricing_context(PricingSessionParts& parts, const std::string& rig_id,
                                                              const std::string& currency, std::uint64_t now);

// The listing the held snapshot shows for the rig in `currency`, in the form
// the listing write starts from; none without a snapshot or when it does
// not describe the rig in one accepted form.
std::optional<ListingSnapshot> held_listing_snapshot(const AccountSession& session, const std::string& rig_id,
                                                     const std::string& currency);

}  // namespace bw
