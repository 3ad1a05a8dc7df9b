#pragma once
// The listing write of the Apply road, reserved in the nonce store that the
// price journal is registered with. The order across the two databases is
// what keeps a crash from ever resending: the nonce reservation, then the
// provider claim committed in the profile, then the nonce claimed for this
// very write; the caller sends and records the outcome. A failure after the
// provider claim leaves the execution in its unknown state, never sendable.

#include <cstdint>
#include <functional>
#include <string>

#include "client/mrr/cancel_flag.h"
#include "client/mrr/listing_write_signer.h"
#include "core/listing/listing_execution.h"
#include "core/listing_update/dispatch_claim.h"
#include "profile/nonce_store/nonce_store_services.h"
#include "profile/open_profile/credentials/profile_secrets.h"

namespace bw {

// Which execution the dispatch sends, and the digest of its claim exchange.
struct DispatchReference {
  std::string execution_id;
  std::string request_digest;
};

struct ListingUpdateSend {
  ListingSendReservation reservation;  // holds both named mutexes until the send
  PreparedListingExecutionV2 execution;
  ListingDispatchClaim claim;
  std::uint64_t generation = 0;  // after the provider claim; the next expected one
};

// Conflict for a stale generation (before any nonce is reserved),
// ProviderPriceMigrationRequired without a journal head, Missing for an
// unknown execution, Binding unless the execution is a listing one at its
// server claim with this claim and `now` is before both expiries; the
// store's kinds (ProviderWait with its seconds among them).
StorageResult<ListingUpdateSend> reserve_listing_update_send(ProfileHandle& handle, std::uint64_t expected_generation,
                                                           const DispatchReference& reference,
                                                           const ListingDispatchClaim& claim, std::uint64_t now,
                                                           const CredentialReader& credentials,
                                                           const NonceStoreServices& services = {});

// The same send, telling `profile_verified` once the admitted profile has
// been read and verified: a later refusal concerns this send only. A raised
// `stop` (null: none) found once the nonce store has granted the send, which
// may have waited for it, is Cancelled: the reservation is dropped before
// the provider claim is journaled, so the execution stays at its server
// claim, certainly not sent, and can be closed as such.
StorageResult<ListingUpdateSend> reserve_listing_update_send(ProfileHandle& handle, std::uint64_t expected_generation,
                                                           const DispatchReference& reference,
                                                           const ListingDispatchClaim& claim, std::uint64_t now,
                                                           const CredentialReader& credentials,
                                                           const NonceStoreServices& services,
                                                           const std::function<void()>& profile_verified,
                                                           const CancelFlag* stop = nullptr);

// A back-off for the held store's key after a rate-limited answer; Binding
// when the handle never opened a nonce store.
StorageStatus record_send_backoff(ProfileHandle& handle, std::uint64_t seconds);

}  // namespace bw
