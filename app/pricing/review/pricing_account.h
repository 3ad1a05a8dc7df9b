#pragma once
// What the pricing roads read of the owner's accounts. Of the account
// session: a rig's prepared provider context, the session's signed client,
// the held listing snapshot the context was collected from and why a
// context could not be prepared. Of MRR: one paced probe of the selected
// credentials. The account services answer from the live session and the
// command's marketplace access; the roads' tests answer from their
// fixtures, since a prepared context carries a verified proof, lease and
// signer that only a whole check-in and collection road would produce.

#include <cstdint>
#include <optional>
#include <string>

#include "app/pricing/review/review_context.h"
#include "core/listing/listing_snapshot.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class PricingSession {
 public:
  virtual ~PricingSession() = default;
  // The context of `rig_id` for `currency` at `now`, or none when it
  // cannot be prepared (no current session, proof, lease or fresh
  // snapshot).
  virtual std::optional<PreparedPricingContext> prepare_context(const std::string& rig_id,
                                                                const std::string& currency, std::uint64_t now) = 0;
  // The current session's client, or null without one.
  virtual SignedServiceClient* session_client() = 0;
  // The held signed listing snapshot the rig's context was collected from.
  virtual std::optional<ListingSnapshot> listing_snapshot(const std::string& rig_id, const std::string& currency) = 0;
  // Why the rig's context could not be prepared; none when unknown.
  virtual std::optional<std::uint8_t> preparation_reason(const std::string& rig_id, const std::string& currency) = 0;
};

class PricingAccount : public PricingSession {
 public:
  // One paced MRR account probe of the selected credentials: true when MRR
  // validated them as this provider user; false when nothing can be sent.
  virtual StorageResult<bool> validate_identity(const std::string& provider_userid) = 0;
};

}  // namespace bw
