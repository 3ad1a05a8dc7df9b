#pragma once
// The provider-context collection on an open profile: the pending record is
// prepared and signed before the collection is sent, its keyed send is
// claimed only for the stored record, and the collection ends with the
// service's receipt or is retired without one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client/mrr/listing_write_signer.h"
#include "core/context/context_status.h"
#include "core/context/saved_collect.h"
#include "core/protocol/installation_signer.h"
#include "profile/nonce_store/nonce_store_services.h"
#include "profile/nonce_store/send_gate.h"
#include "profile/nonce_store/send_reservation.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/side_records/context_completed.h"
#include "profile/side_records/context_pending.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;

// How long a status reply may claim to be issued after the local clock.
inline constexpr std::uint64_t kContextReplyIssueTolerance = 5;

// The stored pending record, or none; any failure revokes the handle.
StorageResult<std::optional<ContextPending>> load_context_pending(ProfileHandle& handle);

// Pending unless a record is stored and its stored text equals the given
// record's byte for byte.
StorageStatus matches_stored_context_pending(ProfileHandle& handle, const ContextPending& record);

// Signs the pending record of the collection for `saved` with the reserved
// attempt's key hash and id; Pending while another collection is pending.
// `signing_key` is the installation's identity key.
StorageResult<ContextPending> record_context_pending(ProfileHandle& handle, std::uint64_t expected_generation,
                                                     const Saved& saved, const SendReservation& attempt,
                                                     const Ed25519KeyPair& signing_key);

// Claims the collection's keyed send on the handle's first nonce store, for
// the stored record only. The selected credentials' API key must hash to
// the record's key hash, and the record's key hash and reservation must be
// the attempt's (Binding, also for an empty slot). Success hands back the
// held locks for the send.
StorageResult<StoreLocks> claim_context_dispatch(ProfileHandle& handle, const ContextPending& record,
                                                 SendReservation attempt, const MrrCredentials& selected);

// Completes the collection with the receipt of a verified status reply that
// names it, carries a final result, was issued at most 5 s after `now` and
// has not expired at `now` (Binding otherwise).
StorageResult<ProfileState> record_context_receipt(ProfileHandle& handle, std::uint64_t expected_generation,
                                                   const ContextPending& record,
                                                   const VerifiedContextStatus& status, std::uint64_t now,
                                                   const Ed25519KeyPair& signing_key);

// Ends the reserved attempt in the chosen nonce store; the key's sends stay
// excluded until the result is dropped.
using KeyedAttemptFinish = std::function<ProfileResult<FinishedKeyedAttempt>(NonceStore&, std::string_view)>;

// Retires the stored collection without a receipt: the nonce store is the
// handle's first or second slot when it serves `nonce_store_path` for the
// record's key hash, else it is opened (never created, with `services`)
// into the second slot; `finish` ends the reserved attempt there, which
// must be the record's (Binding), and the key's sends stay excluded until
// the completed record is committed. A key still sending answers
// ProviderWait with the seconds to wait; nothing is written then.
StorageResult<ProfileState> complete_provider_context(ProfileHandle& handle, std::uint64_t expected_generation,
                                                      const ContextPending& record,
                                                      std::string_view nonce_store_path,
                                                      ContextRetirement retirement, std::uint64_t now,
                                                      const Ed25519KeyPair& signing_key,
                                                      const KeyedAttemptFinish& finish = finish_keyed_attempt,
                                                      const NonceStoreServices& services = {});

}  // namespace bw
