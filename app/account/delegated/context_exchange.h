#pragma once
// The two exchanges of a stored provider-context read: the status check,
// which never resends anything and records a final status in the profile,
// and the one collection of the stored request, confirmed at once by a
// status check. Both only try the session's lock, never wait for it.

#include <optional>
#include <string_view>

#include "app/account/delegated/provider_collection.h"
#include "client/mrr/listing_write_signer.h"
#include "core/context/context_status.h"
#include "profile/nonce_store/nonce_store_services.h"
#include "profile/nonce_store/send_reservation.h"
#include "profile/open_profile/handle/profile_handle.h"

namespace bw {

struct ProfileState;

struct ContextExchangeParts {
  AccountSession& session;
  ServiceApi& service;
  const TrustedKeySet& keys;
  std::string_view issuer;
  const Clock& clock;
  RandomSource& random;
  ProfileHandle& handle;
};

struct ContextStatusCheck {
  bool recorded = false;  // a final status, now in the profile's history
  ContextStatusOutcome outcome;
};

// Signs and sends the status request of `record`, verifies the reply and,
// when it is final, records it as the record's receipt.
Result<ContextStatusCheck, CollectionError> check_context_status(ContextExchangeParts& parts,
                                                                 const ContextPending& record);

// Closes `record` in the profile's history without a receipt, when the
// service cannot tell how it ended, and sends nothing: the reserved attempt
// is finished in the key's nonce store at `nonce_store_path` (a key still
// sending answers the profile's wait) and the read is retired as its status
// being unavailable. An unreadable clock gives ReplyMismatch.
Result<ProfileState, CollectionError> close_context_read_locally(ContextExchangeParts& parts,
                                                                 const ContextPending& record,
                                                                 std::string_view nonce_store_path,
                                                                 const NonceStoreServices& services);

// Sends the stored collect request once, under the claimed keyed send
// (`attempt` is the reservation the record was stored with), verifies the
// observation and confirms it by status. The observation is returned only
// when the status names it as observed, both are current and they agree.
// A retry-later answer with a delay is also registered as the key's send
// back-off, so that the next collection waits it out.
Result<ObservationReply, CollectionError> collect_provider_context(ContextExchangeParts& parts,
                                                                   const PreparedCollection& prepared,
                                                                   SendReservation attempt,
                                                                   const MrrCredentials& selected);

}  // namespace bw
