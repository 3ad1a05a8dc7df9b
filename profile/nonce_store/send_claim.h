#pragma once
// Claims: before anything is sent, a reservation is claimed for exactly one
// request, so that a reserved nonce never serves a second one. A listing
// write is also bound, permanently, to its execution, the service's dispatch
// claim, the reservation, the nonce and the body digest.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/mrr/listing_write_signer.h"
#include "profile/nonce_store/nonce_store_services.h"
#include "profile/nonce_store/send_reservation.h"
#include "profile/nonce_store/store_locks.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

struct NonceStore;  // taken by reference only (nonce_store.h)

// The listing write a claim binds: the service's dispatch claim and the
// journal that sends it, the sending profile's installation id (64
// lowercase hex).
struct ListingWriteClaim {
  std::string_view dispatch_claim_id;
  std::string_view journal;
};

// Takes the reservation over; on every error it is dropped and both locks
// are released. Success hands back the two held locks for the send.
ProfileResult<StoreLocks> claim_nonce_reservation(NonceStore& store, SendReservation reservation,
                                                  std::string_view request_id, std::string_view intent,
                                                  std::uint32_t weight, std::optional<ListingWriteClaim> listing);

ProfileResult<StoreLocks> claim_listing_update_send(NonceStore& store, SendReservation reservation,
                                                    std::string_view execution_id, ListingWriteClaim claim,
                                                    std::string_view body_digest);
ProfileResult<StoreLocks> claim_identity_read(NonceStore& store, SendReservation reservation);
ProfileResult<StoreLocks> claim_owner_read(NonceStore& store, SendReservation reservation);
// The collect request's id and intent, from the verified pending collect
// record whose key hash and reservation the caller has matched.
ProfileResult<StoreLocks> claim_context_collect(NonceStore& store, SendReservation reservation,
                                                std::string_view collect_request_id,
                                                std::string_view collect_intent);

// The weight-1 reservation of one listing write, claimed and bound in one
// call; the listing write releases the returned guards after its send.
ProfileResult<ListingSendReservation> reserve_listing_update_send(NonceStore& store,
                                                                  std::string_view execution_id,
                                                                  ListingWriteClaim claim,
                                                                  std::string_view body_digest);

// One listing update the store records as sent.
struct SentListingUpdate {
  std::string k;
  std::string execution_id;
  std::int64_t nonce = 0;
  // The journal that sent it; empty for a send recorded before sends named
  // their journal.
  std::string journal;
};

// Every listing update the store records as sent, on `connection` (which
// may be read-only); none for a store of a stage before listing writes.
ProfileResult<std::vector<SentListingUpdate>> read_sent_listing_updates(SqliteConnection& connection);

// The owner reads of worker commands, reserved and claimed in one call.
struct OwnerReadReservation {
  MrrCredentials credentials;
  std::array<std::int64_t, 6> nonces{};
  NamedMutexGuard store_guard;
  NamedMutexGuard key_guard;
};

// Uses the store held in `slot` when it serves `store_path` and the key, or
// opens one (with creation) in its place. `allow_active_probe`: a claimed
// collection still active does not hold the reads back.
ProfileResult<OwnerReadReservation> reserve_provider_nonce(std::optional<NonceStore>& slot,
                                                           std::string_view store_path,
                                                           MrrCredentials credentials,
                                                           bool allow_active_probe,
                                                           const NonceStoreServices& services = {});

}  // namespace bw
