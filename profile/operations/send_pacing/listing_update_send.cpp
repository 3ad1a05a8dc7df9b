/*
 * Takes a listing write from a recorded server claim to a nonce claimed for that exact write, then
 * hands the caller the held locks; nothing is sent here. Control runs through one long function
 * whose early checks only read, so a refusal there costs nothing. The nonce store sits in the
 * handle's selected_key slot, which the reservation, the nonce claim and the later back-off share.
 * The nonce is reserved first, the provider claim is committed to the profile next, and the nonce
 * is bound to the write last.
 */
#include "profile/operations/send_pacing/listing_update_send.h"

#include <utility>

#include "core/listing/listing_authority.h"
#include "core/listing/listing_change.h"
#include "core/listing/listing_execution.h"
#include "core/pricing/pricing_reply_text.h"
#include "core/util/sha.h"
#include "profile/nonce_store/egress_budget.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/nonce_store/nonce_store_cache.h"
#include "profile/nonce_store/pacing_pass.h"
#include "profile/nonce_store/send_claim.h"
#include "profile/operations/pricing/store_writes.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/tables/price_execution_list.h"

namespace bw {
namespace {

// Ties three records together before anything is spent: the journaled execution, the caller's
// reference and the claim reply in hand. Each mismatch gives the same Binding, so the caller
// learns that this send is refused but not which check failed. The state test comes first because
// the listing read further down must be present.
StorageStatus check_sendable(const OpenPriceExecution& execution, const DispatchReference& reference,
                             const ListingDispatchClaim& claim, std::uint64_t now) {
  if (!execution.is_listing() || !execution.listing ||
      execution.state != ExecutionState::ServerClaimRecorded) {
    return storage_error(ProfileErrorKind::Binding);
  }
  // Only a claim this dispatch made, never a recovered one, is sendable.
  const Envelope* server = execution.phase(ExecutionPhase::ServerClaim);
  const auto* payload = server == nullptr ? nullptr : std::get_if<ServerClaimPayload>(&server->payload);
  // The journaled claim must equal the reply in hand byte for byte; an equivalent reply with other
  // bytes is refused.
  if (payload == nullptr || payload->claim != to_journal_bytes(claim.claim_reply)) {
    return storage_error(ProfileErrorKind::Binding);
  }
  const PreparedListingExecutionV2& prepared = *execution.listing;
  // The request digest links the reference to the claim, while the execution id and body digest
  // link the claim to the authority the journal holds. Without all three, a claim obtained for one
  // body could carry another.
  if (reference.request_digest != claim.request_digest || claim.execution_id != prepared.execution_id ||
      claim.body_digest != prepared.listing_authority.body_digest) {
    return storage_error(ProfileErrorKind::Binding);
  }
  // Both limits are exclusive and zero counts as no clock. With authority_until 1000 and
  // expires_at 900, a now of 899 passes and 900 is refused.
  if (now == 0 || now >= prepared.authority_until || now >= claim.expires_at) {
    return storage_error(ProfileErrorKind::Binding);
  }
  return Ok<StorageError>();
}

// The store the journal is registered with, for these credentials.
StorageStatus attach_registered_store(ProfileHandle& handle, const NonceStoreBinding& registration,
                                      const CredentialDocument& credentials, const NonceStoreServices& services) {
  std::optional<NonceStore>& slot = handle.nonce_stores().selected_key;
  // The slot is kept only if it matches both the registration and the key, so a changed key or a
  // newly registered store leads to a reopen.
  if (slot && matches_nonce_store_binding(*slot, registration, credentials.api_key.view())) {
    return Ok<StorageError>();
  }
  // The old store is closed before another is opened: closing a second
  // connection to the same file would drop the new one's POSIX locks.
  slot.reset();
  // If opening fails, the slot stays empty, and later users of the slot must test it before
  // dereferencing.
  BW_TRY_AS(storage_error, auto opened, open_recorded_nonce_store(registration, credentials.api_key.view(), services));
  slot.emplace(std::move(opened));
  return Ok<StorageError>();
}

// The update rebuilt from the authority must still be the body it names.
StorageStatus check_rebuilt_update(const PreparedListingExecutionV2& prepared) {
  // Encodes the change again and compares its SHA-256 with the digest in the authority. A change
  // that cannot be rebuilt or encoded is refused just like one that hashes differently.
  auto change = prepare_execution_listing_change(prepared);
  if (!change) return storage_error(ProfileErrorKind::Binding);
  auto body = encode_mrr_rig_update_body(*change);
  if (!body || sha256_hex(*body) != prepared.listing_authority.body_digest) {
    return storage_error(ProfileErrorKind::Binding);
  }
  return Ok<StorageError>();
}

}  // namespace

// The short form passes an empty callback and leaves stop null, so it reports no verification and
// cannot be cancelled.
StorageResult<ListingUpdateSend> reserve_listing_update_send(ProfileHandle& handle, std::uint64_t expected_generation,
                                                           const DispatchReference& reference,
                                                           const ListingDispatchClaim& claim, std::uint64_t now,
                                                           const CredentialReader& credentials,
                                                           const NonceStoreServices& services) {
  return reserve_listing_update_send(handle, expected_generation, reference, claim, now, credentials, services, {});
}

StorageResult<ListingUpdateSend> reserve_listing_update_send(ProfileHandle& handle, std::uint64_t expected_generation,
                                                           const DispatchReference& reference,
                                                           const ListingDispatchClaim& claim, std::uint64_t now,
                                                           const CredentialReader& credentials,
                                                           const NonceStoreServices& services,
                                                           const std::function<void()>& profile_verified,
                                                           const CancelFlag* stop) {
  BW_TRY(auto state, handle.read_profile_state());
  // Called before the generation is compared, so a Conflict, a missing journal head or an unknown
  // execution all reach the caller after this signal. Only a failed profile read comes without it.
  if (profile_verified) profile_verified();
  if (state.snapshot.generation != expected_generation) return storage_error(ProfileErrorKind::Conflict);
  const auto& head = state.snapshot.document.provider_price_journal_head;
  if (!head) return storage_error(ProfileErrorKind::ProviderPriceMigrationRequired);
  const NonceStoreBinding registration = head->registration;
  const std::uint64_t sequence = head->sequence;
  // The nonce store is shared by every profile of the data folder: the send
  // names the journal it belongs to.
  const std::string journal = state.snapshot.document.identity.installation_id;
  const OpenPriceExecution* execution = nullptr;
  for (const auto& e : state.executions()) {
    if (e.execution_id() == reference.execution_id) {
      execution = &e;
      break;
    }
  }
  if (execution == nullptr) return storage_error(ProfileErrorKind::Missing);
  BW_TRY_STATUS(check_sendable(*execution, reference, claim, now));
  // execution points into state's list, so the values are copied out, and the authority as checked
  // here is what the rest of the function and the returned send use. The listing can be
  // dereferenced because check_sendable has just required it.
  const OpenPriceExecution found = *execution;
  const PreparedListingExecutionV2 prepared = *found.listing;

  BW_TRY(auto selected, read_selected_credentials(handle, credentials));
  // The execution records the hash of the key it was made with. If another key has been selected
  // since, the send stops before the store is attached or a nonce reserved.
  if (api_key_hash(selected) != found.key_hash) return storage_error(ProfileErrorKind::Binding);
  BW_TRY_STATUS(attach_registered_store(handle, registration, selected, services));

  // A write may follow the fresh identity probe of its Apply at once.
  BW_TRY_AS(storage_error, auto reservation, reserve_keyed_send(*handle.nonce_stores().selected_key, kListingWriteWeight, ActiveRule::ListingWrite));
  if (reservation.nonces.empty() || reservation.nonces.front() < 1) return storage_error(ProfileErrorKind::Binding);
  // Copied out now because the reservation is moved into the nonce claim below, while the value is
  // still needed for the journal entry and the returned send.
  const std::int64_t nonce = reservation.nonces.front();
  // The store may have waited for another sender: a stop raised meanwhile
  // ends the send here, while nothing but the unused nonces is spent.
  if (stop != nullptr && is_cancel_raised(*stop)) return storage_error(StorageErrorKind::Cancelled);
  // Done before the journal write on purpose: a mismatch found here still leaves the execution at
  // its server claim, whereas one found after the commit would leave it unknown.
  BW_TRY_STATUS(check_rebuilt_update(prepared));

  // The provider claim is journaled before the nonce is bound to the write.
  auto reply = read_pricing_reply_text(claim.claim_reply);
  if (!reply) return storage_error(ProfileErrorKind::Binding);
  const VerifiedPricingReply claim_reply{claim.claim_reply, std::move(*reply), false};
  // The arguments hold a view of the selected key and are captured by reference, so selected,
  // claim_reply and arguments must all outlive the store write. The journal entry names the
  // reservation and its nonce, which ties the two databases together.
  const ProviderClaimArguments arguments{reference.execution_id, reference.request_digest, claim_reply, now,
                                         selected.api_key.view(), reservation.id,
                                         static_cast<std::uint64_t>(nonce), sequence};
  const auto write_provider_claim = [&](const ProfileWriteCall& call) {
    return journal_provider_claim(call, arguments);
  };
  // From this commit on, the execution can no longer be treated as unsent, so every failure below
  // is an unknown outcome. The write expects the same generation that was checked at the start.
  BW_TRY(auto committed, run_store_write<ProfileState>(handle, expected_generation, write_provider_claim));
  const std::uint64_t generation = committed.snapshot.generation;

  // The execution is read back from the committed profile, and the slot is tested again before it
  // is dereferenced, since calls on the handle have run in between.
  BW_TRY(auto after, handle.find_open_price_execution(reference.execution_id));
  if (!after.is_listing() || !after.listing) return storage_error(ProfileErrorKind::Binding);
  if (!handle.nonce_stores().selected_key) return storage_error(ProfileErrorKind::Binding);
  BW_TRY_AS(storage_error, auto locks, claim_listing_update_send(*handle.nonce_stores().selected_key, std::move(reservation),
                                                                 prepared.execution_id, ListingWriteClaim{claim.claim_id, journal},
                                                                 prepared.listing_authority.body_digest));
  // Both guards move into the returned reservation, so the mutexes stay held after this function
  // ends. The generation is the one after the commit, not the one the caller passed in.
  ListingSendReservation send;
  send.nonce = nonce;
  send.store_guard = std::move(locks.store_guard);
  send.key_guard = std::move(locks.key_guard);
  return ListingUpdateSend{std::move(send), prepared, claim, generation};
}

// Works on whatever store the slot already holds and never opens one, so the back-off lands on the
// key of the last attached store. The slot is also empty after an attach that closed the old store
// and failed to open the next.
StorageStatus record_send_backoff(ProfileHandle& handle, std::uint64_t seconds) {
  BW_TRY_STATUS(handle.read_profile_snapshot());
  if (!handle.nonce_stores().selected_key) return storage_error(ProfileErrorKind::Binding);
  BW_TRY_STATUS_AS(storage_error, record_provider_backoff(*handle.nonce_stores().selected_key, seconds));
  return Ok<StorageError>();
}

}  // namespace bw
